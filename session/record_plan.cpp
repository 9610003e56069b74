/*
 * Turns a session's plan into library calls on one amplifier and into the size and time limit of
 * its reads. Checked sets an ErrorWatch before each call it runs, so that a reason read afterwards
 * belongs to that call. ScansPerRead feeds both the transfer buffer size set here and the
 * session's own reads, which keeps the two in agreement. ConfigureAmplifier stops at the first
 * failure and leaves the settings made before it in place.
 */
#include "session/record_plan.h"

#include <algorithm>

namespace tervola::session {
namespace {

constexpr uint16_t kMarkCode = 2;  // "invalid handle"
constexpr uint32_t kMinimumStallMs = 2000;
constexpr uint32_t kStallReads = 4;

// Runs one library call that reports success as a nonzero result; on
// failure words "<what> failed" with the library's reason, if it gave one.
template <typename Call>
bool Checked(const std::string& what, std::string* error, Call call) {
  // Built before the call, because its constructor overwrites the library's error code; built
  // afterwards, it would wipe out the reason.
  ErrorWatch watch;
  if (call()) return true;
  *error = what + " failed" + watch.Suffix();
  return false;
}

}  // namespace

ErrorWatch::ErrorWatch() {
  // Refused at once for the invalid handle value, recording the mark; no
  // amplifier is touched.
  OM_ResetTransfer(INVALID_HANDLE_VALUE);
}

std::optional<std::string> ErrorWatch::Reason() const {
  uint16_t code = 0;
  char text[54] = "";
  OM_GetLastError(&code, text);
  // Zero, or the mark still standing, means that the failed call recorded no code, so there is no
  // reason to give.
  if (code == 0 || code == kMarkCode) return std::nullopt;
  return std::string(text) + " (library error " + std::to_string(code) + ")";
}

std::string ErrorWatch::Suffix() const {
  auto reason = Reason();
  return reason ? ": " + *reason : "";
}

size_t ValuesPerScan(const RecordPlan& plan) {
  return plan.channels.size() + (plan.trigger ? 1 : 0);
}

size_t ScansPerRead(const RecordPlan& plan) {
  if (plan.scans_per_read > 0) return plan.scans_per_read;
  // The inner max guards the division, the outer one keeps a read from being empty: 512 at 8 reads
  // per second gives 64, while a rate of 4 divides to 0 and becomes 1.
  return static_cast<size_t>(
      std::max(1, plan.rate / std::max(1, plan.reads_per_second)));
}

uint32_t StallMilliseconds(const RecordPlan& plan) {
  // With 64 scans per read at rate 512, 4 * 1000 * 64 / 512 is 500 ms, so the floor of 2000
  // applies; 1024 scans per read give 8000 ms. Dividing last keeps the fraction of a second.
  return std::max<uint32_t>(kMinimumStallMs,
                            kStallReads * 1000 *
                                static_cast<uint32_t>(ScansPerRead(plan)) /
                                static_cast<uint32_t>(std::max(1, plan.rate)));
}

bool ConfigureAmplifier(HANDLE handle, const RecordPlan& plan,
                        std::string* error) {
  const auto count = static_cast<uint8_t>(plan.channels.size());
  if (!Checked("setting the channel list", error, [&] {
        return OM_SetChannels(handle, plan.channels.data(), count);
      }))
    return false;
  if (!Checked("setting the sampling rate", error, [&] {
        // Rates up to kMaximumRate (38400) fit into 16 bits.
        return OM_SetSampleRate(handle, static_cast<uint16_t>(plan.rate));
      }))
    return false;
  if (!Checked("switching the trigger line", error, [&] {
        return OM_EnableTriggerLine(handle, plan.trigger ? 1 : 0);
      }))
    return false;
  if (!Checked("setting the transfer buffer size", error, [&] {
        return OM_SetBufferSize(handle,
                                static_cast<uint16_t>(ScansPerRead(plan)));
      }))
    return false;
  for (uint8_t channel : plan.channels) {
    const std::string on = " on channel " + std::to_string(channel);
    if (!Checked("setting the band-pass filter" + on, error, [&] {
          return OM_SetBandPass(handle, channel, plan.bandpass);
        }))
      return false;
    if (!Checked("setting the notch filter" + on, error,
                 [&] { return OM_SetNotch(handle, channel, plan.notch); }))
      return false;
  }
  // A session records plain channels: no derivation left from earlier use.
  if (!Checked("clearing the bipolar derivations", error,
               [&] { return OM_SetBipolar(handle, ChannelMap16{}); }))
    return false;
  if (!Checked("setting the operating mode", error,
               [&] { return OM_SetMode(handle, plan.mode); }))
    return false;
  if (plan.generator && !Checked("setting the signal generator", error, [&] {
        return OM_SetDAC(handle, *plan.generator);
      }))
    return false;
  if (plan.mode != kMeasureMode) return true;
  return Checked("setting the ground groups", error,
                 [&] { return OM_SetGround(handle, plan.ground); }) &&
         Checked("setting the reference groups", error,
                 [&] { return OM_SetReference(handle, plan.reference); });
}

}  // namespace tervola::session
