// What `tervola record` sets up, shared with the commands that stream the
// same way (`tervola view`): the options that configure the amplifier, the
// configuration itself, the file's layout, and the trigger annotations.
#pragma once

#include <csignal>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "biosignal_file.h"
#include "console.h"
#include "options.h"
#include "tervola.h"

namespace tervola::tool {

struct RecordPlan {
  std::string path;
  FileFormat format = FileFormat::kBdfPlus;
  std::optional<double> seconds;
  int rate = 512;
  std::vector<uint8_t> channels;
  int bandpass = -1;  // -1: no filter
  int notch = -1;
  uint8_t mode = 0;
  GroupFlags ground{};
  GroupFlags reference{};
  bool trigger = false;
  std::optional<DacSettings> generator;
  double range_uv = 0;
};

// The options of `tervola record` after its first `skip` ones (--out and
// --seconds): those that configure the amplifier and the file.
std::vector<OptionSpec> RecordOptions(size_t skip = 0);

// Reads the options; --out is required when `file_required`. None, after
// saying why, when an option is wrong.
std::optional<RecordPlan> ReadRecordPlan(const ParsedOptions& options,
                                         const Console& console,
                                         bool file_required);

// Configures the amplifier for the plan, with reads of `scans_per_read`
// scans; false after saying what failed.
bool ConfigureAmplifier(HANDLE handle, const RecordPlan& plan,
                        size_t scans_per_read, const Console& console);

// The layout of the file a plan records, on the amplifier with `serial`.
FileLayout RecordingLayout(const RecordPlan& plan, const std::string& serial);

// Turns the trigger value of each scan into annotations: one per stretch
// of scans with the same nonzero value.
class TriggerAnnotations {
 public:
  explicit TriggerAnnotations(int rate) : rate_(rate) {}

  void Scan(float value, uint64_t scan, BiosignalFile& file) {
    if (value == level_) return;
    Finish(scan, file);
    level_ = value;
    onset_ = scan;
  }

  void Finish(uint64_t end_scan, BiosignalFile& file) {
    if (level_ == 0) return;
    char text[40];
    std::snprintf(text, sizeof text, "trigger %g", static_cast<double>(level_));
    file.Annotate(static_cast<double>(onset_) / rate_,
                  static_cast<double>(end_scan - onset_) / rate_, text);
    level_ = 0;
  }

 private:
  int rate_;
  float level_ = 0;
  uint64_t onset_ = 0;
};

// The signals that end a recording with a finished file: Ctrl-C, SIGTERM
// and SIGHUP raise `stop_signal` (the first to arrive) while a guard
// lives. A signal that was ignored when the tool started (SIGINT in a
// background job) stays ignored; a second signal of a kind ends the
// program at once.
extern volatile std::sig_atomic_t stop_signal;

class StopSignalGuard {
 public:
  StopSignalGuard();
  ~StopSignalGuard();
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;

 private:
  struct sigaction previous_[3]{};
  bool installed_[3] = {};
};

// How the messages name a stop signal ("Ctrl-C", "SIGTERM").
std::string StopSignalName(int number);

}  // namespace tervola::tool
