// Acquisition control and block reads, on the recorded traffic.
#include "acquisition/acquisition.h"

#include <gmock/gmock.h>

#include <cstring>

#include "link/error_register.h"
#include "protocol/vendor_requests.h"
#include "virtual_fixture.h"
#include "wire_steps.h"

namespace tervola::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The tests share one event and one OVERLAPPED, so a test must end or complete a read before it
// posts the next with them.
class AcquisitionTest : public VirtualDriverTest {
 protected:
  void SetUp() override {
    VirtualDriverTest::SetUp();
    // The event resets itself: a successful wait consumes the signal, and a second wait would need
    // another completion.
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    overlapped_.hEvent = event_;
  }
  void TearDown() override {
    // The base goes first because a read that ends signals event_ through overlapped_, so the
    // handle must still be open then.
    VirtualDriverTest::TearDown();  // ends reads still pending
    CloseHandle(event_);
  }
  // The next I/O control is rejected by the driver.
  void FailNextIoControl() {
    // I/O controls are numbered from zero, so the count so far is the index of the next one.
    driver_->FailIoControl(driver_->io_control_count());
  }

  HANDLE event_ = nullptr;
  OVERLAPPED overlapped_{};
};

// Empty scripted data is data too: a block of no bytes completes a read with
// the header alone, and an empty answer reads as zeros.
TEST_F(AcquisitionTest, EmptyBlocksAndAnswersAreServedAsSuch) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    c.bulk_blocks.push_back({});
    c.fixed_answers[protocol::kRequestReadInfoText] = {};
  });
  HANDLE handle = OpenAmplifier();
  uint8_t header_only[38];
  ASSERT_TRUE(
      OM_GetData(handle, header_only, sizeof header_only, &overlapped_));
  ASSERT_TRUE(HasOverlappedIoCompleted(&overlapped_));
  // InternalHigh carries the number of bytes transferred, here the 38 of the header and no
  // payload.
  EXPECT_EQ(overlapped_.InternalHigh, 38u);
  // The marker text shows that the call overwrites the caller's buffer even when the answer has no
  // bytes.
  char serial[14] = "unchanged";
  EXPECT_TRUE(OM_GetSerial(handle, serial, sizeof serial));
  EXPECT_STREQ(serial, "");
}

TEST_F(AcquisitionTest, BufferSizeTellsTheDriverTheTransferSizeThenTheAmp) {
  // Each size equals scans times 64, rounded down to a multiple of 512, plus 512. For 8 scans that
  // is 512 + 512 = 1024; for 65535 it is 4193792 + 512 = 4194304.
  const struct {
    uint16_t scans;
    uint32_t transfer_size;
  } cases[] = {{1, 512}, {8, 1024}, {64, 4608}, {512, 33280}, {65535, 4194304}};
  HANDLE handle = OpenAmplifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scans);
    driver_->ClearRecord();
    EXPECT_TRUE(OM_SetBufferSize(handle, c.scans));
    EXPECT_THAT(Traffic(), ElementsAre("size", "B5"));
    auto control = IoControls(protocol::kIoctlTransferSize)[0];
    // The size follows the first byte in little-endian order: 4608 is 0x1200, so the input is 86
    // 00 12 00 00.
    EXPECT_THAT(
        control.input,
        ElementsAre(0x86, c.transfer_size & 0xFF, (c.transfer_size >> 8) & 0xFF,
                    (c.transfer_size >> 16) & 0xFF, c.transfer_size >> 24));
    EXPECT_EQ(control.output_size, 5u);
    EXPECT_FALSE(control.overlapped);
    EXPECT_EQ(VendorRequests()[0].value, c.scans);
    EXPECT_EQ(driver_->amplifier(0).transfer_size(), c.transfer_size);
    EXPECT_EQ(driver_->amplifier(0).firmware().state().buffer_scans, c.scans);
  }
}

TEST_F(AcquisitionTest, BufferSizeSucceedsOnlyWhenDriverAndAmplifierDo) {
  // The first amplifier refuses the request itself, while the second accepts it, so that the
  // driver's refusal can be tried alone further down.
  AddAmplifier(1, [](AmplifierConfig& c) { c.failing_requests = {0xB5}; });
  AddAmplifier(2);
  HANDLE handle = OpenAmplifier();
  EXPECT_FALSE(OM_SetBufferSize(handle, 8));  // the amplifier refuses 0xB5
  EXPECT_THAT(Traffic(), ElementsAre("size", "B5"));

  OM_CloseDevice(&handle_);
  // Index 1 opens the second amplifier. Storing the handle in handle_ keeps the fixture's member
  // on the device that is open now.
  handle = platform::OpenInterfaceClassMember(1);
  handle_ = handle;
  driver_->ClearRecord();
  FailNextIoControl();  // the driver refuses the transfer size
  EXPECT_FALSE(OM_SetBufferSize(handle, 8));
  EXPECT_THAT(Traffic(), ElementsAre("size", "B5"));  // 0xB5 still sent
  // The amplifier has taken the new size although the call returned FALSE, so a failure does not
  // mean that nothing changed.
  EXPECT_EQ(driver_->amplifier(1).firmware().state().buffer_scans, 8);

  driver_->ClearRecord();
  // Zero scans are refused before either step, so neither the driver nor the amplifier hears of
  // it.
  EXPECT_FALSE(OM_SetBufferSize(handle, 0));
  EXPECT_THAT(Traffic(), IsEmpty());
}

TEST_F(AcquisitionTest, SampleRateUpTo38400IsSentAsItIs) {
  // 38400 is the last rate let through and 38401 the first refused. Zero is not filtered out: it
  // goes to the amplifier like any other rate.
  const struct {
    uint16_t rate;
    bool sent;
  } cases[] = {{38400, true}, {38401, false}, {0, true}, {65535, false}};
  HANDLE handle = OpenAmplifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    driver_->ClearRecord();
    EXPECT_EQ(OM_SetSampleRate(handle, c.rate), c.sent ? TRUE : FALSE);
    if (c.sent) {
      ASSERT_THAT(Traffic(), ElementsAre("B6"));
      EXPECT_EQ(VendorRequests()[0].value, c.rate);
      // The rate travels in the request's value field, so there is no data stage.
      EXPECT_EQ(VendorRequests()[0].length, 0);
    } else {
      EXPECT_THAT(Traffic(), IsEmpty());
    }
  }
}

TEST_F(AcquisitionTest, CommandsReturnTheAmplifiersAnswer) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    c.failing_requests = {0xB6, 0xF7, 0xB8};
  });
  HANDLE handle = OpenAmplifier();
  EXPECT_FALSE(OM_SetSampleRate(handle, 512));
  EXPECT_FALSE(OM_Start(handle));
  EXPECT_FALSE(OM_Stop(handle));
  EXPECT_THAT(Traffic(), ElementsAre("B6", "F7", "B8"));
  for (const auto& header : VendorRequests()) {
    // 0x40 is the USB request type for a vendor request from host to device, addressed to the
    // device.
    EXPECT_EQ(header.request_type, 0x40);
    // The comparison yields 1 or 0, so the rate request must carry 0x0200, which is 512, and start
    // and stop must carry 0.
    EXPECT_EQ(header.value, 0x0200 * (header.request == 0xB6));
  }
}

TEST_F(AcquisitionTest, StartAndStopDriveTheAmplifier) {
  HANDLE handle = OpenAmplifier();
  EXPECT_TRUE(OM_Start(handle));
  EXPECT_TRUE(driver_->amplifier(0).firmware().state().running);
  EXPECT_TRUE(OM_Stop(handle));
  EXPECT_FALSE(driver_->amplifier(0).firmware().state().running);
  EXPECT_THAT(Traffic(), ElementsAre("F7", "B8"));
}

TEST_F(AcquisitionTest, InvalidHandleSendsNothingAndOnlyResetSetsACode) {
  OpenAmplifier();
  // The marker reads back as 5 after the five calls below, which shows that none of them set a
  // code; the reset then replaces it with 2.
  link::SetLastErrorCode(link::ErrorCode::kInvalidMode);  // a marker
  HANDLE bad = INVALID_HANDLE_VALUE;
  uint8_t buffer[64];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_FALSE(OM_SetSampleRate(bad, 512));
  EXPECT_FALSE(OM_SetBufferSize(bad, 8));
  EXPECT_FALSE(OM_Start(bad));
  EXPECT_FALSE(OM_Stop(bad));
  EXPECT_FALSE(OM_GetData(bad, buffer, sizeof buffer, &overlapped_));
  // The buffer keeps its fill, so the handle is checked before the buffer is cleared.
  EXPECT_THAT(buffer, Each(0xEE));
  EXPECT_EQ(link::LastErrorCode(), 5);
  EXPECT_FALSE(OM_ResetTransfer(bad));
  EXPECT_EQ(link::LastErrorCode(), 2);
  EXPECT_THAT(Traffic(), IsEmpty());
}

TEST_F(AcquisitionTest, GetDataPostsTheBulkHeaderInAZeroedBuffer) {
  const struct {
    uint32_t size;
    std::vector<uint8_t> payload_length;
  } cases[] = {{38, {0, 0, 0, 0}}, {38 + 4 * 512, {0x00, 0x08, 0, 0}}};
  HANDLE handle = OpenAmplifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    driver_->ClearRecord();
    // The fill makes the zeros expected in the posted input proof that the call clears the whole
    // buffer, not just the header.
    std::vector<uint8_t> buffer(c.size, 0xEE);
    EXPECT_TRUE(OM_GetData(handle, buffer.data(), c.size, &overlapped_));
    auto posted = IoControls(protocol::kIoctlBulkRead);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].overlapped);
    EXPECT_EQ(posted[0].output_size, c.size);
    // Apart from two fixed bytes, only the payload length at offset 34 is set. It is the size less
    // the 38 header bytes, in little-endian order: 4 * 512 = 2048 = 0x0800 gives 00 08 00 00.
    std::vector<uint8_t> expected(c.size, 0);
    expected[13] = 0x86;
    expected[30] = 38;
    std::copy(c.payload_length.begin(), c.payload_length.end(),
              expected.begin() + 34);
    EXPECT_THAT(posted[0].input, ElementsAreArray(expected));
    EXPECT_FALSE(HasOverlappedIoCompleted(&overlapped_));
    // The pending read still points at this iteration's buffer, which is freed when the iteration
    // ends.
    EXPECT_TRUE(OM_ResetTransfer(handle));  // ends it before the next case
  }
}

TEST_F(AcquisitionTest, ReadCompletesLaterAndSignalsTheCallersEvent) {
  HANDLE handle = OpenAmplifier();
  // There is room for three floats but only two will arrive, so the tail of the buffer can be
  // checked too.
  std::vector<uint8_t> buffer(38 + 4 * 3);
  EXPECT_TRUE(OM_GetData(handle, buffer.data(), buffer.size(), &overlapped_));
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);  // pending
  VirtualAmplifier& amp = driver_->amplifier(0);
  driver_->WithLock([&] {
    amp.QueueBulkBlock(Floats({1.5f, -2.0f}));
    return 0;
  });
  // Queueing the block completes the waiting read before WithLock returns, so a wait of zero
  // milliseconds is enough.
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
  DWORD bytes = 0;
  EXPECT_TRUE(GetOverlappedResult(handle, &overlapped_, &bytes, FALSE));
  EXPECT_EQ(bytes, 38u + 8u);
  EXPECT_EQ(protocol::LoadF32(&buffer[38]), 1.5f);
  EXPECT_EQ(protocol::LoadF32(&buffer[42]), -2.0f);
  // This float is zero because the call cleared the buffer when it posted the read; the completion
  // covers only 46 of the 50 bytes.
  EXPECT_EQ(protocol::LoadF32(&buffer[46]), 0.0f);  // did not arrive
}

TEST_F(AcquisitionTest, GetDataReportsWhetherTheDriverTookTheRead) {
  // The block is queued before the read is posted, so the read completes within the call. TRUE
  // therefore covers both a finished and a pending read, and callers must look at the OVERLAPPED
  // to tell them apart.
  AddAmplifier(1, [](AmplifierConfig& c) { c.bulk_blocks = {Floats({7})}; });
  HANDLE handle = OpenAmplifier();
  std::vector<uint8_t> buffer(42);
  // Completed at once.
  EXPECT_TRUE(OM_GetData(handle, buffer.data(), buffer.size(), &overlapped_));
  EXPECT_TRUE(HasOverlappedIoCompleted(&overlapped_));
  EXPECT_EQ(protocol::LoadF32(&buffer[38]), 7.0f);
  // Rejected at once.
  FailNextIoControl();
  EXPECT_FALSE(OM_GetData(handle, buffer.data(), buffer.size(), &overlapped_));
  // A rejected read must not stay queued, or a later block could be written to a buffer its caller
  // has given up.
  EXPECT_EQ(driver_->amplifier(0).pending_reads(), 0u);
}

TEST_F(AcquisitionTest, BlockSourceServesReadsWhenItHasData) {
  HANDLE handle = OpenAmplifier();
  VirtualAmplifier& amp = driver_->amplifier(0);
  // The source captures these locals by reference, so they must outlive its last call.
  bool has_data = false;
  uint32_t asked_room = 0;
  driver_->WithLock([&] {
    amp.SetBlockSource(
        [&](const virtual_amplifier::FirmwareState& state,
            uint32_t room) -> std::optional<std::vector<uint8_t>> {
          asked_room = room;
          // No value means "nothing yet" and leaves the read pending; an empty block would
          // complete it with the header alone.
          if (!has_data) return std::nullopt;
          return Floats({static_cast<float>(state.sample_rate)});
        });
    return 0;
  });
  std::vector<uint8_t> buffer(38 + 8);
  EXPECT_TRUE(OM_GetData(handle, buffer.data(), buffer.size(), &overlapped_));
  // The room offered is the read's size less the header: 46 - 38 = 8 bytes.
  EXPECT_EQ(asked_room, 8u);
  EXPECT_FALSE(HasOverlappedIoCompleted(&overlapped_));
  driver_->WithLock([&] {
    has_data = true;
    // Setting the flag completes nothing by itself; this call makes the amplifier ask the source
    // again for the waiting read.
    amp.ServePendingReads();
    return 0;
  });
  EXPECT_TRUE(HasOverlappedIoCompleted(&overlapped_));
  // The test sets no rate, so 512 is the one the amplifier's state starts with.
  EXPECT_EQ(protocol::LoadF32(&buffer[38]), 512.0f);
}

TEST_F(AcquisitionTest, GetDataRefusesWhatCannotHoldARead) {
  HANDLE handle = OpenAmplifier();
  uint8_t buffer[38];
  std::memset(buffer, 0xEE, sizeof buffer);
  // One byte less than the header is refused, while exactly 38 bytes is a valid read without
  // payload.
  EXPECT_FALSE(OM_GetData(handle, buffer, 37, &overlapped_));
  EXPECT_FALSE(OM_GetData(handle, buffer, sizeof buffer, nullptr));
  EXPECT_FALSE(OM_GetData(handle, nullptr, sizeof buffer, &overlapped_));
  EXPECT_THAT(buffer, Each(0xEE));
  EXPECT_THAT(Traffic(), IsEmpty());
}

TEST_F(AcquisitionTest, ResetEndsThePendingReadAndReportsTheDriversAnswer) {
  HANDLE handle = OpenAmplifier();
  std::vector<uint8_t> buffer(38 + 4);
  ASSERT_TRUE(OM_GetData(handle, buffer.data(), buffer.size(), &overlapped_));
  EXPECT_TRUE(OM_ResetTransfer(handle));
  // An aborted read signals the event just as a completed one does, so a waiter must ask
  // GetOverlappedResult before it uses the buffer.
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(handle, &overlapped_, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  auto reset = IoControls(protocol::kIoctlPipeReset);
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_THAT(reset[0].input, ElementsAre(0x86));
  EXPECT_EQ(reset[0].output_size, 0u);
  EXPECT_FALSE(reset[0].overlapped);

  // No read is pending now, so the result can only reflect the driver's answer to the reset
  // itself.
  FailNextIoControl();
  EXPECT_FALSE(OM_ResetTransfer(handle));
}

}  // namespace
}  // namespace tervola::testing
