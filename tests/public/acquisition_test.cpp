// Streaming through the built library: the commands on the wire, a read
// that completes with scripted samples, and a read that only a reset ends.
#include <cstring>

#include "public_fixture.h"

namespace tervola::public_testing {
namespace {

// Each check works on a recorded request block: byte 1 holds the request code, bytes 2 and 3 the
// value, low byte first. The record also holds what opening the amplifier sent, so a test that
// compares traffic first notes the record's length.
class AcquisitionTest : public PublicTest {
 protected:
  // The vendor request code of a recorded request block.
  static int RequestOf(const IoRecord& r) { return r.input.at(1); }
  // Copies the four bytes instead of casting the pointer, because the samples start 38 bytes into
  // the read buffer, where a float need not be aligned.
  static float FloatAt(const uint8_t* at) {
    float value;
    std::memcpy(&value, at, sizeof value);  // the test hosts are little-endian
    return value;
  }
};

TEST_F(AcquisitionTest, ConfiguresStartsReadsAndStops) {
  // 2.5f and -1.0f, little-endian.
  Configure("amp1.block=00002040000080bf");
  HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  const size_t opened = Record().size();
  EXPECT_TRUE(OM_SetSampleRate(handle, 38400));
  EXPECT_FALSE(OM_SetSampleRate(handle, 38401));
  EXPECT_TRUE(OM_SetBufferSize(handle, 8));
  EXPECT_TRUE(OM_Start(handle));

  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  // Room for three samples, at offsets 38, 42 and 46. Only two are scripted, so the third is
  // expected to read as zero.
  uint8_t buffer[TERVOLA_READ_HEADER_SIZE + 12];
  EXPECT_TRUE(OM_GetData(handle, buffer, sizeof buffer, &overlapped));
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(FloatAt(buffer + 38), 2.5f);
  EXPECT_EQ(FloatAt(buffer + 42), -1.0f);
  EXPECT_EQ(FloatAt(buffer + 46), 0.0f);
  EXPECT_TRUE(OM_Stop(handle));
  CloseHandle(event);

  auto record = Record();
  record.erase(record.begin(), record.begin() + opened);
  // Five accepted calls leave six entries, because one of them takes two. The refused rate of
  // 38401 adds none.
  ASSERT_EQ(record.size(), 6u);
  EXPECT_EQ(RequestOf(record[0]), 0xB6);
  // 38400 is 0x9600, so byte 2 is 0x00 and byte 3 is 0x96: 0x00 | 0x96 << 8.
  EXPECT_EQ(record[0].input[2] | record[0].input[3] << 8, 38400);
  EXPECT_EQ(record[1].code, 0x220038u);
  EXPECT_EQ(record[1].input,
            (std::vector<uint8_t>{0x86, 0x00, 0x04, 0x00, 0x00}));
  EXPECT_EQ(RequestOf(record[2]), 0xB5);
  EXPECT_EQ(record[2].input[2], 8);
  EXPECT_EQ(RequestOf(record[3]), 0xF7);
  EXPECT_EQ(record[4].code, 0x220024u);
  EXPECT_TRUE(record[4].overlapped);
  EXPECT_EQ(RequestOf(record[5]), 0xB8);
}

TEST_F(AcquisitionTest, ReadStaysPendingUntilTheTransferIsReset) {
  Configure("amplifiers=1");
  HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  uint8_t buffer[TERVOLA_READ_HEADER_SIZE + 4];
  // TRUE here means only that the read was accepted. Its outcome comes later, through the event
  // and GetOverlappedResult.
  EXPECT_TRUE(OM_GetData(handle, buffer, sizeof buffer, &overlapped));
  EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(OM_ResetTransfer(handle));
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(handle, &overlapped, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  CloseHandle(event);

  EXPECT_FALSE(OM_ResetTransfer(INVALID_HANDLE_VALUE));
  std::string text;
  EXPECT_EQ(LastCode(&text), 2);
  EXPECT_EQ(text, "invalid handle");
}

}  // namespace
}  // namespace tervola::public_testing
