// tervola stream: configures the amplifier as a recording does and
// publishes its samples and markers on the Lab Streaming Layer, with a
// file beside when --out names one.
#include <cmath>
#include <memory>
#include <optional>

#include "amplifier.h"
#include "command.h"
#include "lsl_publisher.h"
#include "record_plan.h"
#include "session/session.h"
#include "session/stop_signal.h"
#include "session_sinks.h"

namespace tervola::tool {
namespace {

using session::stop_signal;
// Without a file, markers take no room in data records: the limit only
// guards against a runaway writer on the other end of the FIFO.
constexpr int kStreamMarkersPerSecond = 1000;

// Ends the session after so many scans (--seconds without a file).
class ScanLimit : public session::Sink {
 public:
  // Blocks are not trimmed to the limit, so the session can run past it by up to one scan less
  // than a block.
  explicit ScanLimit(uint64_t scans) : scans_(scans) {}
  bool Write(const session::Block& block, std::string*) override {
    // The sum counts the scans up to the end of this block, lost ones before it included through
    // the numbering. With a limit of 5000 and blocks of 400, the block at 4400 ends at 4800 and
    // goes on; the next ends at 5200 and returns false.
    return block.first_scan + block.scans < scans_;
  }

 private:
  uint64_t scans_;
};

int RunStream(const ParsedOptions& options, const Console& console) {
  // With --out the recording command does the whole job and its status is returned; everything
  // below serves a stream without a file.
  if (options.Value("out")) return RunRecording(options, console, true);
  // ReadRecordPlan can replace this status through the pointer; wrong options are the default
  // reason for an empty plan.
  int plan_status = kExitUsage;
  auto planned = ReadRecordPlan(options, console, false, &plan_status,
                                ListedAmplifiers(options));
  if (!planned) return plan_status;
  const RecordPlan& plan = *planned;
  const auto lsl = ReadLslRequest(options, console, true);
  // An empty request means wrong options when LslBuilt() holds, and otherwise a failure that no
  // change of options cures.
  if (!lsl) return LslBuilt() ? kExitUsage : kExitFailure;

  bool usage_error = false;
  // Several amplifiers in step are one stream with all their channels.
  const std::vector<Amplifier> amplifiers =
      OpenChosenAmplifiers(options, console, &usage_error);
  if (amplifiers.empty()) return usage_error ? kExitUsage : kExitFailure;
  std::string error;
  // Stays null when the plan asks for no markers, which the test before the feed is added relies
  // on.
  std::unique_ptr<MarkerInput> markers;
  if (plan.markers &&
      !(markers = MarkerInput::Open(plan.marker_fifo, kStreamMarkersPerSecond,
                                    &error))) {
    console.Error(error);
    return kExitFailure;
  }
  // Declared before the session, so it is destroyed after it and still holds while the session
  // finishes and is torn down.
  session::StopSignalGuard stop_signal_guard;
  session::Session session(SessionAmplifiers(amplifiers), plan);
  if (!session.Configure(&error)) {
    console.Error(error);
    return kExitFailure;
  }
  // The session is given the address of the feed, so the object has to stay in place through Run
  // and Finish. An optional in this scope does that without a heap allocation; the scan limit and
  // the progress line below work the same way.
  std::optional<MarkerFeed> marker_feed;
  if (markers) session.AddSink(&marker_feed.emplace(*markers, session));
  auto lsl_sinks = AddLslSinks(*lsl, plan, session, console);
  // The limit is rounded up to a whole scan: 0.25 s at 250 Hz is 62.5 scans, so the limit becomes
  // 63.
  std::optional<ScanLimit> limit;
  if (plan.seconds)
    session.AddSink(&limit.emplace(
        static_cast<uint64_t>(std::ceil(*plan.seconds * plan.rate))));
  std::optional<ProgressLine> progress;
  if (console.err_is_terminal)
    session.AddSink(&progress.emplace("streaming", plan.rate, console.err));
  std::string names;
  for (const Amplifier& amplifier : amplifiers)
    names += (names.empty() ? "" : ", ") + ShownName(amplifier.info());
  console.Note(std::string(amplifiers.size() > 1 ? "publishing amplifiers "
                                                 : "publishing amplifier ") +
               names + " on the Lab Streaming Layer");

  const session::SessionEnd outcome = session.Run(&stop_signal);
  // The progress line ends without a newline because it is rewritten in place; this moves the
  // summary off it.
  if (console.err_is_terminal) std::fputs("\n", console.err);
  // Takes the marker lines that arrived after the last block was written. It has to come before
  // Finish, while the session can still place them.
  if (marker_feed) marker_feed->Forward();
  std::string close_error;
  const bool closed = session.Finish(&close_error);
  lsl_sinks->Report();
  // outcome.scans includes the lost scans, so the duration covers the gaps while the scan count
  // leaves them out: 10000 scans at 1000 Hz with 100 lost print as 10.0 s, 9900 scans, 100 lost.
  std::fprintf(console.out,
               "streamed %s: %zu channel%s at %d Hz, %llu scans, %llu lost\n",
               Seconds(static_cast<double>(outcome.scans) / plan.rate).c_str(),
               session.info().channels,
               session.info().channels == 1 ? "" : "s",
               plan.rate,
               static_cast<unsigned long long>(outcome.scans - outcome.lost),
               static_cast<unsigned long long>(outcome.lost));
  // A failed Finish settles the exit status before the reason for the end is looked at.
  if (!closed) {
    console.Error(close_error);
    return kExitFailure;
  }
  switch (outcome.reason) {
    case session::EndReason::kComplete:
    case session::EndReason::kPaused:
      return kExitSuccess;
    case session::EndReason::kInterrupted:
      console.Note("stopped by " + session::StopSignalName(stop_signal));
      // Without --seconds a signal is the ordinary way to end a stream. With it the stream was cut
      // short, and the status follows the shell's convention: SIGINT, number 2, gives 130.
      return plan.seconds ? 128 + stop_signal : kExitSuccess;
    case session::EndReason::kStalled:
    case session::EndReason::kUnplugged:
    case session::EndReason::kOutOfStep:
    case session::EndReason::kFailed:
      break;
  }
  console.Error(outcome.message);
  return kExitFailure;
}

}  // namespace

Command StreamCommand() {
  std::vector<OptionSpec> options;
  // The options are those of a recording, so one added there appears here too. The lsl option is
  // left out because this command publishes in any case.
  for (const OptionSpec& entry : RecordOptions())
    if (entry.name != "lsl") options.push_back(entry);
  return {"stream",
          "[--out FILE] [options]",
          "publish the amplifier on the Lab Streaming Layer",
          "Configures the amplifier as 'tervola record' does and publishes\n"
          "an LSL stream of type EEG (one float32 channel in uV per recorded\n"
          "channel, the trigger value as a TRIG channel with --trigger, and\n"
          "each other amplifier's with --trigger-each; the channels,\n"
          "amplifiers, cap and filters in its description; source_id the\n"
          "serial numbers) and a stream of type Markers beside it (trigger\n"
          "onsets, --markers lines, --lsl-markers). Time stamps are those of\n"
          "the session's clock of scans in lsl_local_clock() seconds; lost\n"
          "scans leave a gap. --out writes the file of 'tervola record'\n"
          "beside. LSL has no authentication: anyone on the network sees the\n"
          "streams. A second stream of the same amplifier is refused as busy.\n"
          "Exit status: 0 done or stopped, 1 failed (an unplugged amplifier\n"
          "ends the streams; a file is kept), 2 wrong options.\n",
          options,
          RunStream};
}

}  // namespace tervola::tool
