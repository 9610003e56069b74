// What `tervola record` sets up, shared with the commands that stream the
// same way (`tervola view`): the options that configure the amplifier and
// the file, the configuration itself, the file's layout, and the signals
// that stop a recording.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "biosignal_file.h"
#include "console.h"
#include "options.h"
#include "tervola.h"

namespace tervola::tool {

constexpr int kDefaultRate = 512;
constexpr uint8_t kMeasureMode = 0;
constexpr const char* kDefaultTransducer = "AgAgCl electrode";

struct RecordPlan {
  std::string path;  // empty where no file is named
  FileFormat format = FileFormat::kBdfPlus;
  bool replace = false;
  std::vector<std::string> labels;
  Subject subject;
  std::string recording;
  std::string technician;
  std::string transducer = kDefaultTransducer;
  bool markers = false;
  std::string marker_fifo;  // empty: standard input
  std::optional<double> seconds;
  int rate = kDefaultRate;
  std::vector<uint8_t> channels;
  int bandpass = -1;  // -1: no filter
  int notch = -1;
  uint8_t mode = kMeasureMode;
  GroupFlags ground{};
  GroupFlags reference{};
  bool trigger = false;
  std::optional<DacSettings> generator;
  double range_uv = 0;
};

// The options of `tervola record`.
std::vector<OptionSpec> RecordOptions();

// Reads the options; --out is required when `file_required`. None, after
// saying why, when an option is wrong, with `status` the exit code.
std::optional<RecordPlan> ReadRecordPlan(const ParsedOptions& options,
                                         const Console& console,
                                         bool file_required, int* status);

// Configures the amplifier for the plan, in the order the amplifier takes
// it, with reads of `scans_per_read` scans; false after saying what failed.
bool ConfigureAmplifier(HANDLE handle, const RecordPlan& plan,
                        size_t scans_per_read, const Console& console);

// The layout of the file a plan records, with the amplifier named in the
// equipment field as `equipment` (EquipmentName).
FileLayout RecordingLayout(const RecordPlan& plan,
                           const std::string& equipment);

// The first stop signal (Ctrl-C, SIGTERM, SIGHUP) that arrived while a
// guard lived, or 0: from the moment a file exists, so that it is finished
// or removed, never left half made. A signal that was ignored when the
// tool started (SIGINT in a background job) stays ignored; a second signal
// of a kind ends the program at once.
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
