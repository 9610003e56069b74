// The blocking capture: the order of its requests, what it hands back, and
// that its block outlives the read it posted.
#include "acquisition/capture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "virtual_fixture.h"
#include "wire_steps.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tervola::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kUntouched = -123.0;

class CaptureTest : public VirtualDriverTest {
 protected:
  void SetUp() override {
    VirtualDriverTest::SetUp();
    driver_->SetTimeScale(0.01);
    std::fill(std::begin(values_), std::end(values_), kUntouched);
  }
  size_t PendingReads() {
    VirtualAmplifier& amp = driver_->amplifier(0);
    return driver_->WithLock([&] { return amp.pending_reads(); });
  }

  double values_[4];
};

TEST_F(CaptureTest, StartsReadsStopsAndWidensTheValues) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    c.bulk_blocks = {Floats({0.1f, -2.5f, 3e-7f})};  // one value short
  });
  HANDLE handle = OpenAmplifier();
  EXPECT_TRUE(acquisition::CaptureBlock(handle, values_, 4));
  EXPECT_THAT(Traffic(), ElementsAre("F7", "bulk", "B8"));
  EXPECT_EQ(IoControls(protocol::kIoctlBulkRead)[0].output_size, 38u + 16u);
  EXPECT_THAT(values_, ElementsAre(double{0.1f}, -2.5, double{3e-7f}, 0.0));
}

TEST_F(CaptureTest, FailedStartPostsNoReadButStillStops) {
  AddAmplifier(1, [](AmplifierConfig& c) { c.failing_requests = {0xF7}; });
  HANDLE handle = OpenAmplifier();
  EXPECT_FALSE(acquisition::CaptureBlock(handle, values_, 4));
  EXPECT_THAT(Traffic(), ElementsAre("F7", "B8"));
  EXPECT_THAT(values_, Each(kUntouched));
}

TEST_F(CaptureTest, RejectedReadFailsAtOnceAndStops) {
  HANDLE handle = OpenAmplifier();
  driver_->FailIoControl(driver_->io_control_count() + 1);  // the read
  EXPECT_FALSE(acquisition::CaptureBlock(handle, values_, 4));
  EXPECT_THAT(Traffic(), ElementsAre("F7", "bulk", "B8"));  // no reset
  EXPECT_THAT(values_, Each(kUntouched));
}

// A read that the driver ends with an error before the time-out (here a
// cancel from elsewhere, as an unplug would end it) delivered nothing to
// measure: the capture fails instead of handing back zeros.
TEST_F(CaptureTest, ReadEndedWithAnErrorIsAFailure) {
  AddAmplifier(1, [](AmplifierConfig& c) { c.stall_after_reads = 0; });
  HANDLE handle = OpenAmplifier();
  driver_->SetTimeScale(1.0);
  std::atomic<bool> captured{false};
  std::thread canceller([&] {
    while (PendingReads() == 0 && !captured)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::CancelIo(handle, nullptr);
  });
  EXPECT_FALSE(acquisition::CaptureBlock(handle, values_, 4));
  captured = true;
  canceller.join();
  EXPECT_THAT(Traffic(), ElementsAre("F7", "bulk", "cancel", "B8"));
  EXPECT_THAT(values_, Each(kUntouched));
}

// After the time-out the capture resets the transfer and then stops; how
// the abandoned read ends depends on the driver. Under the address
// sanitizer, a block released while the driver still writes into it fails
// the test.
TEST_F(CaptureTest, TimeOutResetsThenStopsAndReleasesTheBlockOnlyOnceEnded) {
  const struct {
    const char* name;
    std::optional<uint32_t> reset_leaves_reads_ms;
    std::vector<std::string> traffic;
  } cases[] = {
      {"the reset ends the read", std::nullopt, {"F7", "bulk", "reset", "B8"}},
      {"the read completes 500 ms after the reset",
       500,
       {"F7", "bulk", "reset", "B8"}},
      {"only a cancel ends the read",
       AmplifierConfig::kNeverEnds,
       {"F7", "bulk", "reset", "cancel", "B8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddAmplifier(1, [&](AmplifierConfig& config) {
      config.stall_after_reads = 0;
      config.reset_leaves_reads_ms = c.reset_leaves_reads_ms;
    });
    HANDLE handle = OpenAmplifier();
    // Slow enough that a late completion lands well inside the library's
    // wait for it, also on a loaded machine.
    driver_->SetTimeScale(0.1);
    EXPECT_FALSE(acquisition::CaptureBlock(handle, values_, 4));
    EXPECT_EQ(Traffic(), c.traffic);
    EXPECT_THAT(values_, Each(kUntouched));
    EXPECT_EQ(PendingReads(), 0u);
    OM_CloseDevice(&handle_);
    SetUp();
  }
}

TEST_F(CaptureTest, ReadThatNeverEndsLeavesItsBlockToTheDriver) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    c.stall_after_reads = 0;
    c.reset_leaves_reads_ms = AmplifierConfig::kNeverEnds;
    c.cancel_leaves_reads = true;
  });
  HANDLE handle = OpenAmplifier();
  {
#if defined(__SANITIZE_ADDRESS__)
    // The block is left allocated on purpose; the leak check need not say.
    __lsan::ScopedDisabler leaked_on_purpose;
#endif
    EXPECT_FALSE(acquisition::CaptureBlock(handle, values_, 4));
  }
  EXPECT_THAT(Traffic(), ElementsAre("F7", "bulk", "reset", "cancel", "B8"));
  EXPECT_THAT(values_, Each(kUntouched));
  ASSERT_EQ(PendingReads(), 1u);
  // The driver finally delivers into the block: it must still be there.
  VirtualAmplifier& amp = driver_->amplifier(0);
  driver_->WithLock([&] {
    amp.QueueBulkBlock(Floats({1, 2, 3, 4}));
    return 0;
  });
  EXPECT_EQ(PendingReads(), 0u);
}

TEST_F(CaptureTest, RefusesWhatItCannotHoldWithoutTraffic) {
  HANDLE handle = OpenAmplifier();
  EXPECT_FALSE(acquisition::CaptureBlock(handle, nullptr, 4));
  EXPECT_FALSE(acquisition::CaptureBlock(handle, values_, -1));
  EXPECT_THAT(Traffic(), IsEmpty());
}

}  // namespace
}  // namespace tervola::testing
