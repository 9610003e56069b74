// What `tervola record` sets up, shared with the commands that stream the
// same way (`tervola view`): the options that make the session's plan and
// the file's, and the file's layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "amplifier.h"
#include "biosignal_file.h"
#include "console.h"
#include "options.h"
#include "session/record_plan.h"
#include "tervola.h"

namespace tervola::tool {

using session::kMeasureMode;
constexpr const char* kDefaultTransducer = "AgAgCl electrode";

// The session's plan, and the file a recording writes.
struct RecordPlan : session::RecordPlan {
  std::string path;  // empty where no file is named
  FileFormat format = FileFormat::kBdfPlus;
  bool replace = false;
  Subject subject;
  std::string recording;
  std::string technician;
  std::string transducer = kDefaultTransducer;
  bool markers = false;
  std::string marker_fifo;  // empty: standard input
  std::optional<double> seconds;
};

// The options of `tervola record`.
std::vector<OptionSpec> RecordOptions();

// Reads the options; --out is required when `file_required`. None, after
// saying why, when an option is wrong, with `status` the exit code.
// `amplifiers` is how many record together: --labels names the channels
// of them all, --montage gives one montage or one per amplifier.
std::optional<RecordPlan> ReadRecordPlan(const ParsedOptions& options,
                                         const Console& console,
                                         bool file_required, int* status,
                                         size_t amplifiers = 1);

// How many amplifiers the options list (every one present for
// --amplifiers all).
size_t ListedAmplifiers(const ParsedOptions& options);

// `tervola record`, and `tervola stream` with a file (`publish`: on LSL
// without --lsl).
int RunRecording(const ParsedOptions& options, const Console& console,
                 bool publish);

// The layout of the file a plan records on `amplifiers`, in order, named in
// the equipment field (EquipmentName).
FileLayout RecordingLayout(const RecordPlan& plan,
                           const std::vector<AmplifierInfo>& amplifiers);

}  // namespace tervola::tool
