// What an acquisition session sets up on each of its amplifiers: the
// channels, the sampling rate, the filters, the operating mode, the
// electrode groups, the trigger line, the signal generator, and how the
// samples are read (reads in flight and their size). Commands fill it in
// from their options; the session applies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tervola.h"

namespace tervola::session {

constexpr int kDefaultRate = 512;
constexpr int kMaximumRate = 38400;
constexpr uint8_t kMeasureMode = 0;

struct RecordPlan {
  int rate = kDefaultRate;
  std::vector<uint8_t> channels;    // 1 to 16, in scan order
  std::vector<std::string> labels;  // one per channel, for the sinks
  int bandpass = -1;                // catalogue index; -1: no filter
  int notch = -1;
  uint8_t mode = kMeasureMode;  // as OM_SetMode numbers it
  GroupFlags ground{};          // set in measure mode only
  GroupFlags reference{};
  bool trigger = false;  // a trigger value follows each scan
  // With several amplifiers, each one's trigger value follows the driving
  // one's, in the order listed.
  bool trigger_of_each = false;
  std::optional<DacSettings> generator;
  double range_uv = 0;  // the physical range the sinks assume
  // Each read brings 1/reads_per_second of a second of scans; so many are
  // kept in flight. A recording wants few large reads, a live display small
  // ones soon after the samples were measured.
  int reads_per_second = 8;
  int reads_in_flight = 4;
  // Scans per read when a caller chose them itself (0: the rate divided by
  // reads_per_second).
  size_t scans_per_read = 0;
};

// Channels plus the trigger value.
size_t ValuesPerScan(const RecordPlan& plan);
// Scans per read, the transfer buffer size (OM_SetBufferSize).
size_t ScansPerRead(const RecordPlan& plan);
// How long a read may take before the amplifier counts as stalled: four
// reads' worth of scans, and at least two seconds.
uint32_t StallMilliseconds(const RecordPlan& plan);

// Configures one amplifier for the plan, in the order the amplifier takes
// it. False with `error` as "<what> failed[: <the library's reason>]".
bool ConfigureAmplifier(HANDLE handle, const RecordPlan& plan,
                        std::string* error);

// The library's reason for the last failed call, watched from a mark:
// the library keeps one process-wide error code that no call ever clears,
// so a code read after a failure may be left over from an earlier one.
// A watch puts a known mark into the register first ("invalid handle",
// which the library records only for the invalid handle value, a value
// the session never passes), so that any other code read later was
// recorded after it.
class ErrorWatch {
 public:
  ErrorWatch();
  // The library's message when a call made since the mark recorded one.
  std::optional<std::string> Reason() const;
  // ": <message>" or "" (for appending to a message).
  std::string Suffix() const;
};

}  // namespace tervola::session
