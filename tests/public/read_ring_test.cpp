// The read ring on the virtual amplifier: samples handed out in the order
// the reads were posted whatever order they complete in, a pipe reset with
// several reads in flight, a read the driver never gives back, and a read
// in flight whose event still holds the signal of its previous completion.
#include "read_ring/read_ring.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "public_fixture.h"
#include "read_loop.h"

namespace tervola::public_testing {
namespace {

using read_ring::Completion;
using read_ring::ReadRing;
using read_ring::ReadStatus;

constexpr uint32_t kPipeReset = 0x220044;
constexpr uint16_t kScansPerRead = 64;
constexpr size_t kReadBytes = TERVOLA_READ_HEADER_SIZE + 4 * kScansPerRead;

class ReadRingTest : public PublicTest {
 protected:
  // Channel 1 at 512 Hz in reads of 64 scans.
  HANDLE OpenConfigured(const std::string& settings) {
    Configure(settings);
    HANDLE handle = Open();
    if (handle == nullptr) return nullptr;
    const uint8_t channel = 1;
    if (!OM_SetSampleRate(handle, 512) ||
        !OM_SetChannels(handle, &channel, 1) ||
        !OM_SetBufferSize(handle, kScansPerRead))
      return nullptr;
    return handle;
  }

  size_t Count(IoRecord::Kind kind, uint32_t code = 0) const {
    const std::vector<IoRecord> record = Record();
    return std::count_if(record.begin(), record.end(), [&](const IoRecord& r) {
      return r.kind == kind && (code == 0 || r.code == code);
    });
  }

  static std::vector<float> Values(const Completion& read) {
    std::vector<float> values(read.bytes / 4);
    std::memcpy(values.data(), read.samples, read.bytes);
    return values;
  }
};

TEST_F(ReadRingTest, ReadsCompletedOutOfOrderAreHandedOutInPostingOrder) {
  const std::string settings = "clock=virtual";
  HANDLE handle = OpenConfigured(settings);
  ASSERT_NE(handle, nullptr);
  std::vector<float> taken;
  {
    ReadRing ring(handle, 3, kReadBytes);
    ASSERT_TRUE(ring.PostAll());  // before the start: none can complete
    if (!CancelIoEx(handle, ring.PostedRecord(1)))
      GTEST_SKIP() << "CancelIoEx does not reach the virtual amplifier here";
    // The middle read completes (at once on the virtual amplifier, soon
    // after over USB), the others are still in flight.
    for (int ms = 0;
         ms < 2000 && !HasOverlappedIoCompleted(ring.PostedRecord(1)); ++ms)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(HasOverlappedIoCompleted(ring.PostedRecord(1)));
    ASSERT_FALSE(HasOverlappedIoCompleted(ring.PostedRecord(0)));
    ASSERT_TRUE(OM_Start(handle));

    const Completion first = ring.Next(3000);
    ASSERT_EQ(first.status, ReadStatus::kSamples);
    EXPECT_EQ(first.bytes, 4u * kScansPerRead);
    const Completion cancelled = ring.Next(3000);
    EXPECT_EQ(cancelled.status, ReadStatus::kFailed);
    EXPECT_EQ(cancelled.error, DWORD{ERROR_OPERATION_ABORTED});
    const Completion third = ring.Next(3000);
    ASSERT_EQ(third.status, ReadStatus::kSamples);
    EXPECT_EQ(ring.Next(0).status, ReadStatus::kNone);
    // Each read's samples stay where they are until it is posted again.
    taken = Values(first);
    const std::vector<float> after = Values(third);
    taken.insert(taken.end(), after.begin(), after.end());
    EXPECT_TRUE(OM_Stop(handle));
  }
  ASSERT_TRUE(OM_CloseDevice(&handle));

  // The same recording read straight through: the two reads that brought
  // samples hold its first two blocks, in order.
  handle = OpenConfigured(settings);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(OM_Start(handle));
  const testing::ReadLoopResult straight =
      testing::DoubleBufferedRead(handle, kScansPerRead, 2);
  EXPECT_TRUE(OM_Stop(handle));
  EXPECT_EQ(straight.values, taken);
}

TEST_F(ReadRingTest, AReadStillInFlightIsPendingThoughItsEventIsSignalled) {
  // One read, posted twice: its first completion is seen in the record
  // before anyone waits (on the virtual amplifier it comes inside
  // OM_GetData), so it leaves its event signalled. The second stalls; the
  // signal left over must not hand it out.
  HANDLE handle = OpenConfigured("clock=virtual;amp1.stall_after=1");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(OM_Start(handle));
  {
    ReadRing ring(handle, 1, kReadBytes);
    ASSERT_TRUE(ring.Post());
    for (int ms = 0;
         ms < 2000 && !HasOverlappedIoCompleted(ring.PostedRecord(0)); ++ms)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(HasOverlappedIoCompleted(ring.PostedRecord(0)));
    EXPECT_EQ(ring.Next(3000).status, ReadStatus::kSamples);
    ASSERT_TRUE(ring.Post());
    ASSERT_FALSE(HasOverlappedIoCompleted(ring.PostedRecord(0)));
    EXPECT_EQ(ring.Next(10).status, ReadStatus::kPending);
    EXPECT_EQ(ring.posted(), 1u);
    EXPECT_EQ(ring.EndReads(), 0u);
    EXPECT_EQ(ring.Next(0).status, ReadStatus::kFailed);
  }
  EXPECT_TRUE(OM_Stop(handle));
  ASSERT_TRUE(OM_CloseDevice(&handle));
}

TEST_F(ReadRingTest, PipeResetEndsEveryReadInFlightBeforeItsMemoryIsFreed) {
  // The reads after the first stall; the reset ends them at once, or each
  // some time later with its buffer overwritten (which the sanitizer build
  // would see if the ring had freed it).
  for (const char* reset : {"", ";amp1.reset_leaves_reads=300"}) {
    SCOPED_TRACE(reset);
    HANDLE handle =
        OpenConfigured(std::string("clock=virtual;amp1.stall_after=1") + reset);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(OM_Start(handle));
    {
      ReadRing ring(handle, 4, kReadBytes);
      ASSERT_TRUE(ring.PostAll());
      EXPECT_EQ(ring.Next(3000).status, ReadStatus::kSamples);
      EXPECT_EQ(ring.Next(10).status, ReadStatus::kPending);
      EXPECT_EQ(ring.EndReads(), 0u);
      for (int k = 0; k < 3; ++k) {
        const Completion ended = ring.Next(0);
        EXPECT_EQ(ended.status, ReadStatus::kFailed);
        EXPECT_EQ(ended.error, DWORD{ERROR_OPERATION_ABORTED});
      }
      EXPECT_EQ(ring.Next(0).status, ReadStatus::kNone);
    }
    EXPECT_TRUE(OM_Stop(handle));
    // One reset for all three, and no cancel: the reset was enough.
    EXPECT_EQ(Count(IoRecord::Kind::kIoControl, kPipeReset), 1u);
    EXPECT_EQ(Count(IoRecord::Kind::kCancel), 0u);
    ASSERT_TRUE(OM_CloseDevice(&handle));
  }
}

TEST_F(ReadRingTest, AReadTheDriverKeepsIsFreedOnlyOnceItHasCompleted) {
  HANDLE handle = OpenConfigured(
      "clock=virtual;amp1.stall_after=1;amp1.reset_leaves_reads=never;"
      "amp1.cancel_leaves_reads=1");
  ASSERT_NE(handle, nullptr);
  const size_t held_before = read_ring::ReclaimOrphans();
  ASSERT_TRUE(OM_Start(handle));
  {
    ReadRing ring(handle, 3, kReadBytes);
    ASSERT_TRUE(ring.PostAll());
    EXPECT_EQ(ring.Next(3000).status, ReadStatus::kSamples);
    EXPECT_EQ(ring.EndReads(10), 2u);
    EXPECT_EQ(ring.posted(), 0u);
    EXPECT_EQ(ring.idle(), 1u);
  }
  // After the ring: the two reads are still the driver's, and still held.
  EXPECT_EQ(read_ring::ReclaimOrphans(), held_before + 2);
  EXPECT_EQ(Count(IoRecord::Kind::kIoControl, kPipeReset), 1u);
#ifndef _WIN32
  // Windows' own CancelIoEx does not know the virtual amplifier's handles.
  EXPECT_EQ(Count(IoRecord::Kind::kCancel), 2u);
#endif
  // Closing the handle ends them at last; then they are freed.
  OM_Stop(handle);
  ASSERT_TRUE(OM_CloseDevice(&handle));
  EXPECT_EQ(read_ring::ReclaimOrphans(), held_before);
}

}  // namespace
}  // namespace tervola::public_testing
