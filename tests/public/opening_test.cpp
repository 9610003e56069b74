// Opening and identifying amplifiers through the built library.
#include <cstring>
#include <map>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "public_fixture.h"

namespace tervola::public_testing {
namespace {

class OpeningTest : public PublicTest {};

TEST_F(OpeningTest, FindsTheConfiguredAmplifiersByPortAndSerial) {
  Configure("amplifiers=2;amp1.port=7;amp2.serial=ABCDEFGHIJKLM");
  HANDLE by_port = Open(7);
  ASSERT_NE(by_port, nullptr);
  // Both serial numbers here have 13 characters; the fourteenth byte is for the terminating null.
  char serial[14];
  ASSERT_TRUE(OM_GetSerial(by_port, serial, sizeof serial));
  EXPECT_STREQ(serial, "TV16-00000001");

  // Opened without the fixture's Open, so TearDown does not know this handle and the test has to
  // close it itself. Closing also sets the caller's variable to null.
  HANDLE by_serial = OM_OpenDeviceEx("ABCDEFGHIJKLM");
  ASSERT_NE(by_serial, nullptr);
  EXPECT_TRUE(OM_CloseDevice(&by_serial));
  EXPECT_EQ(by_serial, nullptr);
  EXPECT_EQ(OM_GetDriverVersion(), 2.0f);
}

TEST_F(OpeningTest, NoMatchAmongFiveClosesFourOnceAndLeavesTheRegister) {
  Configure("amplifiers=5");
  HANDLE wrong = OM_OpenDeviceEx("no such serial");
  EXPECT_EQ(wrong, nullptr);
  std::string before;
  uint16_t code = LastCode(&before);
  // A second search that fails, this time by port. It must leave the code of the failed search by
  // serial number in the register.
  EXPECT_EQ(Open(300), nullptr);
  EXPECT_EQ(LastCode(), code);

  std::map<uint32_t, int> opens, closes;
  for (const IoRecord& r : Record()) {
    if (r.kind == IoRecord::Kind::kOpen) ++opens[r.member];
    if (r.kind == IoRecord::Kind::kClose) ++closes[r.member];
  }
  // Each of the two searches opens and closes members 0 to 3 once, which makes two of each. The
  // fifth configured amplifier, member 4, must not appear at all.
  std::map<uint32_t, int> twice = {{0, 2}, {1, 2}, {2, 2}, {3, 2}};
  EXPECT_EQ(opens, twice);
  EXPECT_EQ(closes, twice);
}

TEST_F(OpeningTest, RejectsAnotherHardwareVersionWithItsMessage) {
  Configure("amp1.version=V2.1");
  EXPECT_EQ(Open(1), nullptr);
  std::string text;
  EXPECT_EQ(LastCode(&text), 16);
  EXPECT_EQ(text, "invald hardware version");
}

TEST_F(OpeningTest, SerialRequestIsTheInformationTextRead) {
  Configure("amplifiers=1");
  HANDLE handle = Open(1);
  ASSERT_NE(handle, nullptr);
  auto before = Record().size();
  char serial[14];
  ASSERT_TRUE(OM_GetSerial(handle, serial, sizeof serial));
  auto record = Record();
  // One new entry: the serial number is asked of the amplifier by this call, in a single request.
  ASSERT_EQ(record.size(), before + 1);
  const IoRecord& read = record.back();
  EXPECT_EQ(read.code, 0x220020u);
  // The header is followed by room for 256 bytes of text. The last two setup bytes give the same
  // length, low byte first: 0x0100 = 256.
  ASSERT_EQ(read.input.size(), 38u + 256u);
  const std::vector<uint8_t> setup(read.input.begin(), read.input.begin() + 8);
  EXPECT_EQ(setup, (std::vector<uint8_t>{0xC0, 0xD2, 0, 0, 0, 0, 0x00, 0x01}));
}

}  // namespace
}  // namespace tervola::public_testing
