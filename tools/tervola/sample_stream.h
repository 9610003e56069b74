// The read loop of a recording: starts acquisition, keeps several reads in
// flight, hands the samples on scan by scan in order, and stops cleanly
// however the recording ends.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "console.h"
#include "tervola.h"

namespace tervola::tool {

struct StreamSettings {
  HANDLE handle = nullptr;
  int sample_rate = 0;
  size_t values_per_scan = 0;  // recorded channels, plus the trigger value
  size_t scans_per_read = 0;   // the transfer buffer size in scans
  int reads_in_flight = 4;
  // A read that takes longer than this means the amplifier has stalled.
  uint32_t stall_ms = 2000;
};

struct StreamProgress {
  uint64_t scans = 0;  // handed on
  uint64_t lost = 0;   // missing from reads that came back short
  double elapsed_s = 0;
};

enum class StreamEnd {
  kComplete,     // the consumer asked to stop
  kInterrupted,  // the stop flag was raised
  kStalled,      // no read completed in time
  kFailed,       // starting, a read or stopping failed
};

struct StreamOutcome {
  StreamEnd end = StreamEnd::kComplete;
  std::string message;  // what went wrong, for kStalled and kFailed
  StreamProgress progress;
};

// Receives whole scans, `values_per_scan` values each; returns false to end
// the recording.
using ScanConsumer = std::function<bool(const float* values, size_t scans)>;
// Called a few times a second while the stream runs.
using ProgressReporter = std::function<void(const StreamProgress&)>;

// Runs the stream on an amplifier that is configured already. `stop` is
// polled a few times a second (a signal handler may raise it).
StreamOutcome RunSampleStream(const StreamSettings& settings,
                              const ScanConsumer& consume,
                              const ProgressReporter& report,
                              const volatile std::sig_atomic_t* stop);

}  // namespace tervola::tool
