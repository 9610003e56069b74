// The virtual driver: it stands in for the kernel driver and the
// amplifier's firmware, so that the library runs and is tested without
// hardware. It enumerates its amplifiers (device_model.h) as members of the
// interface class, opens each exclusively as a handle of the door
// (platform/backend.h, through backend.h of this folder), executes the five
// I/O controls, and logs every open, close and I/O control (io_record.h), in
// memory and in the record file.
//
// Tests script it through this interface; programs through TERVOLA_VIRTUAL
// (config.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "virtual_amplifier/settings.h"
#include "virtual_amplifier/device_model.h"
#include "virtual_amplifier/io_record.h"
#include "virtual_amplifier/timed_actions.h"

namespace tervola::virtual_amplifier {

class VirtualDriver : public std::enable_shared_from_this<VirtualDriver> {
 public:
  explicit VirtualDriver(DriverConfig config = {});
  // Rebuilds itself from TERVOLA_VIRTUAL whenever that text changes while no
  // member is open.
  static std::shared_ptr<VirtualDriver> FollowingEnvironment();

  // Scripting, for tests. `index` is the interface member index.
  VirtualAmplifier& AddAmplifier(AmplifierConfig config);
  VirtualAmplifier& amplifier(size_t index);
  size_t amplifier_count();
  // The I/O control with this number (counting all members from 0, from the
  // driver's start) is rejected.
  void FailIoControl(uint64_t number);
  void SetTimeScale(double scale);

  // Runs `action` with the driver's lock held, for scripting the state of
  // an amplifier while the library may be calling.
  template <typename Action>
  auto WithLock(Action action) {
    std::lock_guard lock(mutex_);
    return action();
  }

  std::vector<IoRecord> Record();
  void ClearRecord();
  uint64_t io_control_count();

  // The door's operations (platform/backend.h).
  platform::OpenOutcome OpenMember(
      uint32_t index, std::shared_ptr<platform::BackendDevice>& device);
  double TimeScale() const;

 private:
  class MemberHandle;
  friend class VirtualAmplifier;

  void Log(IoRecord record);
  // Logs a completion; one that happens while an I/O control is executed
  // is logged after that I/O control.
  void LogCompletion(IoRecord record);
  void Adopt(VirtualAmplifier& amp, size_t index);
  bool Recording() const { return keep_record_ || record_file_ != nullptr; }
  void ReloadFromEnvironmentIfIdle();
  // False when the record file cannot be opened (the rest is configured).
  bool Configure(const DriverConfig& config);
  // The record file's size limit.
  static constexpr uint64_t kMaxRecordFileSize = uint64_t{4} << 30;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<VirtualAmplifier>> amplifiers_;
  std::vector<IoRecord> record_;
  bool executing_io_control_ = false;
  std::vector<IoRecord> completions_during_io_control_;
  std::string record_path_;
  std::unique_ptr<platform::SettingFile> record_file_;
  bool keep_record_ = true;
  std::optional<uint64_t> failing_io_control_;
  uint64_t io_controls_ = 0;
  double time_scale_ = 1.0;
  bool follows_environment_ = false;
  // The TERVOLA_VIRTUAL text last configured from, once there is one.
  std::optional<std::string> environment_text_;
  // Last, so that it stops before the amplifiers its actions refer to go.
  TimedActions timed_actions_{mutex_};
};

}  // namespace tervola::virtual_amplifier
