/*
 * Connects the door to one process-wide driver slot. Each call on the backend fetches the driver
 * from the slot, which is filled on first use with one that follows the environment; UseDriver
 * replaces it under the same mutex.
 */
#include "virtual_amplifier/backend.h"

#include <mutex>

#include "platform/platform.h"

namespace tervola::virtual_amplifier {
namespace {

struct DriverSlot {
  std::mutex mutex;
  std::shared_ptr<VirtualDriver> driver;
};

// Lives as long as the process, as the door that calls it does.
DriverSlot& TheDriverSlot() {
  static DriverSlot* slot = new DriverSlot;
  return *slot;
}

std::shared_ptr<VirtualDriver> DriverInUse() {
  DriverSlot& slot = TheDriverSlot();
  std::lock_guard lock(slot.mutex);
  if (!slot.driver) slot.driver = VirtualDriver::FollowingEnvironment();
  return slot.driver;
}

class VirtualBackend final : public platform::Backend {
 public:
  const char* Name() const override { return "virtual"; }

  bool Active() const override {
#if defined(_WIN32)
    auto settings = platform::EnvironmentVariable("TERVOLA_VIRTUAL");
    return settings && !settings->empty();
#else
    return true;
#endif
  }

  platform::OpenOutcome OpenMember(
      uint32_t index,
      std::shared_ptr<platform::BackendDevice>& device) override {
    // The lock is already released here; the returned shared_ptr keeps the driver alive until the
    // call ends, even if UseDriver replaces it meanwhile.
    return DriverInUse()->OpenMember(index, device);
  }

  double TimeScale() const override { return DriverInUse()->TimeScale(); }
};

}  // namespace

std::shared_ptr<platform::Backend> MakeBackend() {
  return std::make_shared<VirtualBackend>();
}

void UseDriver(std::shared_ptr<VirtualDriver> driver) {
  DriverSlot& slot = TheDriverSlot();
  std::lock_guard lock(slot.mutex);
  // After a null, the next DriverInUse creates a new environment driver.
  slot.driver = std::move(driver);
}

}  // namespace tervola::virtual_amplifier
