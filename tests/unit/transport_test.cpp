// The request frame on the wire and the error register.
#include "link/transport.h"

#include <gmock/gmock.h>

#include <cstring>

#include "link/error_register.h"
#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class TransportTest : public VirtualDriverTest {};

// One request and the exact input block it must turn into. The payload's size is also the length
// argument of the call, so expected_block has to repeat that number twice: in bytes 6 and 7 and as
// the length given to HeaderTail.
struct FrameCase {
  const char* name;
  uint8_t request;
  uint16_t value;
  protocol::Direction direction;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> expected_block;
};

// Header bytes 8..37 common to every vendor request of `length` bytes.
std::vector<uint8_t> HeaderTail(uint8_t length) {
  // Index i here is header byte 8 + i, so index 22 is header byte 30 and index 26 is byte 34. The
  // 8 setup bytes and these 30 make up the 38 that payloadOffset names.
  std::vector<uint8_t> tail(30, 0x00);  // reserved, endpoint 0, 14..29
  tail[0] = 0xE8;                       // transferParam 1000
  tail[1] = 0x03;
  tail[22] = 38;      // payloadOffset
  tail[26] = length;  // payloadLength
  return tail;
}

// Takes `a` by value so that calls can be nested: setup packet and tail first, then the payload
// behind both.
std::vector<uint8_t> Concat(std::vector<uint8_t> a,
                            const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(TransportTest, FramesEveryKindOfRequestAsTheDriverExpects) {
  // The value 512 is 0x0200 and must appear low byte first, as 0x00, 0x02 in bytes 2 and 3; a
  // value with two equal bytes would not show a swapped order.
  const std::vector<FrameCase> cases = {
      {"length 0, value only",
       0xB6,
       512,
       protocol::Direction::kHostToDevice,
       {},
       Concat({0x40, 0xB6, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, HeaderTail(0))},
      {"1 byte in",
       0xCF,
       0,
       protocol::Direction::kDeviceToHost,
       {0x00},
       Concat(Concat({0xC0, 0xCF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
                     HeaderTail(1)),
              {0x00})},
      {"7 bytes out",
       0xCB,
       0,
       protocol::Direction::kHostToDevice,
       {0x03, 0xDC, 0x05, 0x0A, 0x00, 0xFF, 0x07},
       Concat(Concat({0x40, 0xCB, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00},
                     HeaderTail(7)),
              {0x03, 0xDC, 0x05, 0x0A, 0x00, 0xFF, 0x07})},
  };
  HANDLE handle = OpenAmplifier();
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case counts its own requests, so the record of the case before has to go.
    driver_->ClearRecord();
    std::vector<uint8_t> payload = c.payload;
    EXPECT_TRUE(link::SendVendorRequest(handle, c.request, c.value, 0,
                                        c.direction, payload.data(),
                                        static_cast<uint16_t>(payload.size())));
    auto sent = IoControls(protocol::kIoctlVendorRequest);
    // Fatal, unlike the checks around it, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(sent[0].input, ElementsAreArray(c.expected_block));
    // The output size covers header and payload together: 38, 39 and 45 bytes for the three cases.
    EXPECT_EQ(sent[0].output_size, c.expected_block.size());
    EXPECT_FALSE(sent[0].overlapped);
  }
}

// What a driver takes for a vendor request: the payload right behind the
// 38-byte header, as long as wLength, and nothing more.
TEST(VendorRequestBlockTest, IsWellFormedOnlyAsItsHeaderSays) {
  // Request 0xB9 with two payload bytes, as the library frames it.
  const std::vector<uint8_t> good = {
      0x40, 0xB9, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,  // setup packet
      0xE8, 0x03, 0x00, 0x00, 0x00, 0x00,              // transferParam
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
      0x26, 0x00, 0x00, 0x00,                          // payloadOffset 38
      0x02, 0x00, 0x00, 0x00,                          // payloadLength 2
      0x05, 0x07};
  // 38 header bytes and 2 of payload. The faults below rely on this size: 41 is one byte too many,
  // 37 one less than a header.
  ASSERT_EQ(good.size(), 40u);
  const auto header = protocol::DecodeVendorRequestBlock(good.data(), 40);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->request, 0xB9);
  EXPECT_EQ(header->length, 2);

  // Each row breaks one thing in the good block. The last two rows write 0x40 over the 0x40
  // already in byte 0, so that only the stated size differs.
  const struct {
    const char* fault;
    size_t at;
    uint8_t value;
    uint32_t size;
  } faults[] = {
      {"payload elsewhere", 30, 0x27, 40},
      {"payload length unlike wLength", 34, 0x03, 40},
      {"block longer than the payload", 0, 0x40, 41},
      {"block shorter than the header", 0, 0x40, 37},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.fault);
    std::vector<uint8_t> block = good;
    // Grows the block for the row of 41 bytes, so that the stated size stays within the memory
    // behind it. It never shrinks: for 37 the block keeps its 40 bytes.
    block.resize(std::max<size_t>(block.size(), f.size));
    block[f.at] = f.value;
    EXPECT_FALSE(protocol::DecodeVendorRequestBlock(block.data(), f.size));
  }
}

TEST_F(TransportTest, TakesTheAnswerFromBehindTheHeader) {
  // The amplifier has to be added before the open, since OpenAmplifier adds a default one when
  // there is none.
  AddAmplifier(1, [](AmplifierConfig& c) { c.fixed_answers[0xCF] = {0x5A}; });
  HANDLE handle = OpenAmplifier();
  uint8_t answer = 0;
  EXPECT_TRUE(link::SendVendorRequest(
      handle, 0xCF, 0, 0, protocol::Direction::kDeviceToHost, &answer, 1));
  EXPECT_EQ(answer, 0x5A);
}

TEST_F(TransportTest, FailedReadYieldsZerosAndInvalidHandleSendsNothing) {
  // The request has an answer and is made to fail as well, so 1, 2, 3 in the text would mean that
  // data of a failed read got through.
  AddAmplifier(1, [](AmplifierConfig& c) {
    c.failing_requests.insert(0xD2);
    c.fixed_answers[0xD2] = {1, 2, 3};
  });
  HANDLE handle = OpenAmplifier();
  uint8_t text[256];
  std::memset(text, 0xEE, sizeof text);
  EXPECT_FALSE(link::ReadInfoBlock(handle, text));
  EXPECT_THAT(text, Each(0));

  // Filled again because the two failures differ: a read that the driver fails clears the buffer,
  // while an invalid handle leaves it untouched.
  std::memset(text, 0xEE, sizeof text);
  EXPECT_FALSE(link::ReadInfoBlock(INVALID_HANDLE_VALUE, text));
  EXPECT_FALSE(link::SendVendorRequest(INVALID_HANDLE_VALUE, 0xCF, 0, 0,
                                       protocol::Direction::kDeviceToHost, text,
                                       1));
  EXPECT_THAT(text, Each(0xEE));
  // The one request is that of the first read; both calls with the invalid handle ended before the
  // driver.
  EXPECT_EQ(IoControls(protocol::kIoctlVendorRequest).size(), 1u);
}

TEST_F(TransportTest, DriverRejectionIsAFailure) {
  HANDLE handle = OpenAmplifier();
  // The count so far is the index of the next I/O control, so the request below is the one that
  // fails.
  driver_->FailIoControl(driver_->io_control_count());
  uint8_t answer = 0xEE;
  EXPECT_FALSE(link::SendVendorRequest(
      handle, 0xCF, 0, 0, protocol::Direction::kDeviceToHost, &answer, 1));
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(link::SendCommand(nullptr, 0xF7, 0));  // no such handle
}

TEST(ErrorRegisterTest, ReportsEachCodeWithItsExactText) {
  // Codes 7 and 10 have an empty text yet are reported as themselves, unlike the values outside
  // the table, which turn into 0.
  const std::vector<std::pair<uint16_t, const char*>> table = {
      {1, "value must be 1 or 2"},
      {2, "invalid handle"},
      {3, "to many filter coefficients"},
      {4, "invalid channel"},
      {5, "invalid mode"},
      {6, "not implemented yet"},
      {7, ""},
      {10, ""},
      {11, "invalid amplitude"},
      {12, "invalid offset"},
      {13, "invalid waveshape"},
      {14, "invalid frequency"},
      {15, "device must be in measure mode to perform this action"},
      {16, "invald hardware version"},
  };
  for (const auto& [code, text] : table) {
    SCOPED_TRACE(code);
    link::SetLastErrorCode(static_cast<link::ErrorCode>(code));
    uint16_t reported = 0xFFFF;
    char message[link::kMessageBufferSize];
    // Without the fill, zero bytes left on the stack could pass for the empty texts.
    std::memset(message, 'x', sizeof message);
    EXPECT_TRUE(OM_GetLastError(&reported, message));
    EXPECT_EQ(reported, code);
    EXPECT_STREQ(message, text);
  }
  // Code 15 has the longest text, 53 characters, and with its terminator fills the buffer of 54
  // exactly. A longer text needs a larger kMessageBufferSize.
  EXPECT_EQ(std::strlen(link::ErrorMessage(15)) + 1, link::kMessageBufferSize);
}

TEST(ErrorRegisterTest, ValuesOutsideTheTableReportAsCodeZero) {
  // 17 is the first value behind the table, 0x7FFF one far away from it.
  for (uint16_t value : {uint16_t{17}, uint16_t{0x7FFF}}) {
    link::SetLastErrorCode(static_cast<link::ErrorCode>(value));
    uint16_t reported = 0xFFFF;
    char message[link::kMessageBufferSize] = "junk";
    EXPECT_TRUE(OM_GetLastError(&reported, message));
    EXPECT_EQ(reported, 0);
    EXPECT_STREQ(message, "");
  }
}

TEST(ErrorRegisterTest, KeepsTheCodeUntilAnotherFailureStoresOne) {
  link::SetLastErrorCode(link::ErrorCode::kInvalidMode);
  EXPECT_EQ(OM_GetDriverVersion(), 2.0f);  // a success
  uint16_t code = 0;
  char text[link::kMessageBufferSize];
  // Reads twice, because reading must not clear the code either.
  for (int read = 0; read < 2; ++read) {
    EXPECT_TRUE(OM_GetLastError(&code, text));
    EXPECT_EQ(code, 5);
    EXPECT_STREQ(text, "invalid mode");
  }
  EXPECT_FALSE(OM_GetLastError(nullptr, text));
  EXPECT_FALSE(OM_GetLastError(&code, nullptr));
}

}  // namespace
}  // namespace tervola::testing
