// The virtual driver's record of answers and completions.
#include "virtual_amplifier/io_record.h"

#include <gmock/gmock.h>

#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

using ::testing::ElementsAre;

// Checks the text form of the driver's I/O record and the order in which calls and completions
// enter it. The first test formats a completion, parses it back and compares the fields, so writer
// and parser must agree. The second drives I/O controls through an opened virtual amplifier and
// reads the record afterwards, where a call and its later completion are separate entries.
class IoRecordTest : public VirtualDriverTest {};

TEST_F(IoRecordTest, LinesKeepAnswersAndCompletions) {
  IoRecord done;
  done.kind = IoRecord::Kind::kCompletion;
  done.member = 2;
  done.status = platform::kStatusCancelled;
  done.succeeded = false;
  // The leading 0x00 must survive as two digits: the three bytes become 0086ff.
  done.output = {0x00, 0x86, 0xFF};
  const std::string line = virtual_amplifier::FormatRecord(done);
  EXPECT_EQ(line, "done member=2 status=0xc0000120 ok=0 ans=0086ff");
  auto parsed = virtual_amplifier::ParseRecord(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, IoRecord::Kind::kCompletion);
  EXPECT_EQ(parsed->member, 2u);
  EXPECT_EQ(parsed->status, platform::kStatusCancelled);
  EXPECT_EQ(parsed->output, done.output);

  auto port = virtual_amplifier::ParseRecord(
      "ioctl member=0 code=0x220010 ov=0 out=1 ok=1 in=00 ans=07");
  // On an ioctl line the bytes after ans= land in the same output field that a done line fills.
  ASSERT_TRUE(port);
  EXPECT_THAT(port->output, ElementsAre(0x07));
}

TEST_F(IoRecordTest, ReadCompletedInsideItsCallIsLoggedAfterIt) {
  HANDLE handle = OpenAmplifier();
  VirtualAmplifier& amp = driver_->amplifier(0);
  // Queued before the read, so the read can finish inside its call. Three bytes wait but the
  // buffer has room for two after the header, so 0x33 is not delivered.
  driver_->WithLock([&] { amp.QueueBulkBlock({0x11, 0x22, 0x33}); });
  uint8_t buffer[protocol::kHeaderSize + 2] = {};
  protocol::EncodeBulkReadHeader(buffer, sizeof buffer);
  OVERLAPPED overlapped{};
  overlapped.hEvent = platform::CreateAutoResetEvent();
  EXPECT_EQ(platform::DeviceIoControl(handle, protocol::kIoctlBulkRead, buffer,
                                      sizeof buffer, buffer, sizeof buffer,
                                      &overlapped),
            platform::IoStatus::kCompleted);
  uint8_t answer = 0;
  platform::DeviceIoControl(handle, protocol::kIoctlPortQuery, &answer, 1,
                            &answer, 1, nullptr);
  platform::CloseHandle(overlapped.hEvent);

  const auto record = driver_->Record();
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[0].code, protocol::kIoctlBulkRead);
  // The call's own entry stays empty; the bytes are in the completion entry behind it.
  EXPECT_TRUE(record[0].output.empty());
  EXPECT_EQ(record[1].kind, IoRecord::Kind::kCompletion);
  EXPECT_EQ(record[1].status, 0u);
  ASSERT_EQ(record[1].output.size(), protocol::kHeaderSize + 2);
  EXPECT_THAT(
      std::vector<uint8_t>(record[1].output.begin() + protocol::kHeaderSize,
                           record[1].output.end()),
      ElementsAre(0x11, 0x22));
  EXPECT_THAT(record[2].output, ElementsAre(1));
}

}  // namespace
}  // namespace tervola::testing
