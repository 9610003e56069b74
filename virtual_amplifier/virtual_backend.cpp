#include "virtual_amplifier/virtual_backend.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"

namespace tervola::virtual_amplifier {
namespace {

struct DriverSlot {
  std::mutex mutex;
  std::shared_ptr<VirtualDriver> driver;
  // A driver of a test's own is in use (UseDriver).
  std::atomic<bool> scripted{false};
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

  platform::OpenOutcome OpenMember(
      uint32_t index,
      std::shared_ptr<platform::BackendDevice>& device) override {
    return DriverInUse()->OpenMember(index, device);
  }

  uint32_t MemberCount() override {
    // An open of no member brings the driver in line with the environment.
    std::shared_ptr<VirtualDriver> driver = DriverInUse();
    std::shared_ptr<platform::BackendDevice> none;
    driver->OpenMember(UINT32_MAX, none);
    return static_cast<uint32_t>(driver->amplifier_count());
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
  slot.scripted.store(driver != nullptr, std::memory_order_release);
  slot.driver = std::move(driver);
}

bool UsingScriptedDriver() {
  return TheDriverSlot().scripted.load(std::memory_order_acquire);
}

}  // namespace tervola::virtual_amplifier
