// The virtual driver: it stands in for the kernel driver and the
// amplifier's firmware, so that the library runs and is tested without
// hardware. It enumerates its amplifiers (device_model.h) as members of the
// interface class, opens each exclusively as a handle of the door
// (platform/backend.h, through virtual_backend.h of this folder), executes
// the five I/O controls, and logs every open, close and I/O control
// (io_record.h), in memory and in the record file.
//
// Each amplifier is served under a lock of its own, so that amplifiers read
// on different threads synthesise at the same time. The driver's own lock
// guards the table of amplifiers and which of them are open; the record has
// a lock of its own, taken last. Order: driver, amplifier, record.
//
// Tests script it through this interface; programs through TERVOLA_VIRTUAL
// (settings.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "virtual_amplifier/device_model.h"
#include "virtual_amplifier/io_record.h"
#include "virtual_amplifier/settings.h"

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

  // Runs `action` with the driver's lock and every amplifier's lock held,
  // for scripting the state of an amplifier while the library may be
  // calling.
  template <typename Action>
  auto WithLock(Action action) {
    std::lock_guard lock(mutex_);
    std::vector<std::unique_lock<std::mutex>> amplifier_locks;
    for (const auto& amp : amplifiers_)
      amplifier_locks.emplace_back(amp->mutex_);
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
  void Adopt(VirtualAmplifier& amp, size_t index);
  bool Recording() const;
  void ReloadFromEnvironmentIfIdle();
  // False when the record file cannot be opened (the rest is configured).
  bool Configure(const DriverConfig& config);
  // The record file's size limit.
  static constexpr uint64_t kMaxRecordFileSize = uint64_t{4} << 30;

  // No I/O control has this number.
  static constexpr uint64_t kNoFailingIoControl = UINT64_MAX;

  // The driver's lock: the table of amplifiers, the configuration, and
  // which amplifiers are open. An open handle holds its amplifier too.
  mutable std::mutex mutex_;
  bool follows_environment_ = false;
  // The TERVOLA_VIRTUAL text last configured from, once there is one.
  std::optional<std::string> environment_text_;
  // The record's lock, and the record.
  mutable std::mutex record_mutex_;
  std::vector<IoRecord> record_;
  std::unique_ptr<platform::SettingFile> record_file_;
  bool keep_record_ = true;
  // Read by every I/O control without the driver's lock.
  std::atomic<uint64_t> failing_io_control_{kNoFailingIoControl};
  std::atomic<uint64_t> io_controls_{0};
  std::atomic<double> time_scale_{1.0};
  // Last, so that the amplifiers' threads stop before what their actions
  // use goes.
  std::vector<std::shared_ptr<VirtualAmplifier>> amplifiers_;
};

}  // namespace tervola::virtual_amplifier
