// The door tells every observer on its list of each event, each with its
// own note of a call, and no longer one that was taken off.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/observer.h"
#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

// Puts two recording observers on the platform's list, opens one amplifier, resets a pipe twice
// and compares the notes each observer kept. Every callback appends to its own observer's list
// under a mutex, so the order of the notes is the order of the calls. The id that IoControlIssued
// places in the ObservedCall comes back in IoControlReturned, which ties the two notes together;
// starting at 100 and 200 shows whose id came back.
class NotingObserver final : public platform::IoObserver {
 public:
  explicit NotingObserver(uint64_t first_id) : next_id_(first_id) {}

  void DeviceOpened(HANDLE, uint32_t) override { Note("open"); }
  void HandleClosed(HANDLE) override { Note("close"); }
  platform::ObservedCall IoControlIssued(HANDLE, uint32_t code, const void*,
                                         uint32_t, void*, uint32_t,
                                         const OVERLAPPED*) override {
    Note("issued");
    platform::ObservedCall call;
    // The lock is taken only after Note has released it: std::mutex is not recursive, so holding
    // it across that call would deadlock.
    std::lock_guard lock(mutex_);
    call.id = next_id_++;
    call.code = code;
    return call;
  }
  void IoControlReturned(const platform::ObservedCall& call, const void*,
                         uint32_t, platform::IoStatus) override {
    std::lock_guard lock(mutex_);
    events_.push_back("returned " + std::to_string(call.id));
  }
  void OverlappedCompleted(const OVERLAPPED*, uint32_t, uint32_t) override {
    Note("completed");
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void Note(const char* event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }

  std::mutex mutex_;
  uint64_t next_id_;
  std::vector<std::string> events_;
};

using DoorObserversTest = VirtualDriverTest;

TEST_F(DoorObserversTest, EveryObserverIsToldAndARemovedOneNoLonger) {
  auto first = std::make_shared<NotingObserver>(100);
  auto second = std::make_shared<NotingObserver>(200);
  ASSERT_TRUE(platform::AddObserver(first));
  ASSERT_TRUE(platform::AddObserver(second));
  HANDLE handle = OpenAmplifier();
  const uint8_t endpoint = protocol::kDataEndpoint;
  platform::DeviceIoControl(handle, protocol::kIoctlPipeReset, &endpoint, 1,
                            nullptr, 0, nullptr);
  // Done between the two resets, so the second one reaches `second` alone: its ids run on from 200
  // to 201, while `first` stays at its three notes.
  platform::RemoveObserver(first.get());
  platform::DeviceIoControl(handle, protocol::kIoctlPipeReset, &endpoint, 1,
                            nullptr, 0, nullptr);
  platform::RemoveObserver(second.get());

  EXPECT_EQ(first->events(),
            (std::vector<std::string>{"open", "issued", "returned 100"}));
  EXPECT_EQ(second->events(),
            (std::vector<std::string>{"open", "issued", "returned 200",
                                      "issued", "returned 201"}));
}

}  // namespace
}  // namespace tervola::testing
