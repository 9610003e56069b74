// Finding, opening and identifying amplifiers.
#include "link/discovery.h"

#include <gmock/gmock.h>

#include <cstring>
#include <map>

#include "link/error_register.h"
#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

using ::testing::ElementsAre;

// Builds sets of virtual amplifiers that differ in port, serial number or version and checks which
// one a search returns. A search opens the members in turn and has to close those it does not hand
// back, so many tests compare opens and closes per member from the record. The error register
// separates two kinds of failure: finding nothing leaves the marker, while a match with the wrong
// version stores 16. Loops call SetUp again to start each case without amplifiers and with a new
// marker.
class DiscoveryTest : public VirtualDriverTest {
 protected:
  void SetUp() override {
    VirtualDriverTest::SetUp();
    link::SetLastErrorCode(link::ErrorCode::kNotImplemented);  // a marker
  }

  // Opens and closes per member, from the record.
  std::map<uint32_t, int> Count(IoRecord::Kind kind) const {
    // Members that were not touched have no entry, so comparing two maps also catches an open or
    // close of a member that should have been left alone.
    std::map<uint32_t, int> counts;
    for (const IoRecord& r : driver_->Record())
      if (r.kind == kind) ++counts[r.member];
    return counts;
  }

  // Reads the register through the public call, which also returns a text and therefore needs the
  // buffer.
  static uint16_t ErrorCode() {
    uint16_t code;
    char text[link::kMessageBufferSize];
    OM_GetLastError(&code, text);
    return code;
  }

  static std::vector<uint8_t> Text(const std::string& text) {
    return {text.begin(), text.end()};
  }
};

TEST_F(DiscoveryTest, OpensByPortAndBySerial) {
  // The amplifiers searched for are the second and the third, so each search has to pass over at
  // least one that does not match.
  for (unsigned n = 1; n <= 3; ++n) AddAmplifier(n);
  HANDLE by_port = OM_OpenDevice(2);
  ASSERT_NE(by_port, nullptr);
  char serial[20];
  ASSERT_TRUE(OM_GetSerial(by_port, serial, sizeof serial));
  EXPECT_STREQ(serial, "TV16-00000002");
  EXPECT_TRUE(OM_CloseDevice(&by_port));

  HANDLE by_serial = OM_OpenDeviceEx("TV16-00000003");
  ASSERT_NE(by_serial, nullptr);
  ASSERT_TRUE(OM_GetSerial(by_serial, serial, sizeof serial));
  EXPECT_STREQ(serial, "TV16-00000003");
  EXPECT_TRUE(OM_CloseDevice(&by_serial));
  EXPECT_EQ(ErrorCode(), 6);  // successes leave the register alone

  // Every member that was opened during the searches was closed once.
  EXPECT_EQ(Count(IoRecord::Kind::kOpen), Count(IoRecord::Kind::kClose));
}

TEST_F(DiscoveryTest, SearchesNoMoreThanFourMembersAndClosesEachOnce) {
  // Goes one past the limit: with five amplifiers, members 0 to 3 are opened and the fifth is left
  // alone. Nothing matches 77, so both searches run to their end and each member within the limit
  // is opened and closed twice.
  for (unsigned amplifiers = 0; amplifiers <= 5; ++amplifiers) {
    SCOPED_TRACE(amplifiers);
    SetUp();
    for (unsigned n = 1; n <= amplifiers; ++n) AddAmplifier(n);
    EXPECT_EQ(OM_OpenDevice(77), nullptr);
    EXPECT_EQ(OM_OpenDeviceEx("TV16-00000077"), nullptr);
    std::map<uint32_t, int> expected;
    for (uint32_t m = 0; m < std::min(amplifiers, 4u); ++m) expected[m] = 2;
    EXPECT_EQ(Count(IoRecord::Kind::kOpen), expected);
    EXPECT_EQ(Count(IoRecord::Kind::kClose), expected);
    EXPECT_EQ(ErrorCode(), 6);
  }
}

TEST_F(DiscoveryTest, PortsOutsideTheByteRangeNeverMatch) {
  // Cut down to a byte, 256 would become 0 and -1 would become 255. Amplifiers on exactly these
  // ports would then be found by mistake.
  AddAmplifier(1, [](AmplifierConfig& c) { c.port = 0; });
  AddAmplifier(2, [](AmplifierConfig& c) { c.port = 255; });
  EXPECT_EQ(OM_OpenDevice(256), nullptr);
  EXPECT_EQ(OM_OpenDevice(-1), nullptr);
  HANDLE handle = OM_OpenDevice(255);
  EXPECT_NE(handle, nullptr);
  OM_CloseDevice(&handle);
}

TEST_F(DiscoveryTest, SerialMustMatchWhole) {
  AddAmplifier(1);
  // One character too many, one too few, and a different case: a comparison by prefix or without
  // regard to case would fail here.
  EXPECT_EQ(OM_OpenDeviceEx("TV16-00000001X"), nullptr);
  EXPECT_EQ(OM_OpenDeviceEx("TV16-0000000"), nullptr);
  EXPECT_EQ(OM_OpenDeviceEx("tv16-00000001"), nullptr);
  EXPECT_EQ(OM_OpenDeviceEx(nullptr), nullptr);
  EXPECT_EQ(Count(IoRecord::Kind::kOpen), Count(IoRecord::Kind::kClose));
}

TEST_F(DiscoveryTest, SkipsMembersHeldElsewhere) {
  AddAmplifier(1);
  AddAmplifier(2);
  HANDLE first = OM_OpenDevice(1);
  ASSERT_NE(first, nullptr);
  HANDLE second = OM_OpenDeviceEx("TV16-00000002");
  EXPECT_NE(second, nullptr);
  // A member that is in use gives INVALID_HANDLE_VALUE, an index past the last member gives null.
  // The difference lets a search step over the first kind and stop at the second.
  EXPECT_EQ(platform::OpenInterfaceClassMember(0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::OpenInterfaceClassMember(2), nullptr);
  OM_CloseDevice(&first);
  OM_CloseDevice(&second);
}

TEST_F(DiscoveryTest, RejectsEveryOtherHardwareVersionWithCode16) {
  // Each of these differs from V2.0 in a single character, so each position of the version is put
  // to the test.
  for (const char* version : {"X2.0", "VX.0", "V2X0", "V2.X", "v2.0"}) {
    SCOPED_TRACE(version);
    SetUp();
    AddAmplifier(1, [&](AmplifierConfig& c) { c.hardware_version = version; });
    link::SetLastErrorCode(link::ErrorCode::kNotImplemented);
    EXPECT_EQ(OM_OpenDevice(1), nullptr);
    EXPECT_EQ(ErrorCode(), 16);
    // Restores the marker, so that the second 16 must come from the search by serial and not from
    // the search by port.
    link::SetLastErrorCode(link::ErrorCode::kNotImplemented);
    EXPECT_EQ(OM_OpenDeviceEx("TV16-00000001"), nullptr);
    EXPECT_EQ(ErrorCode(), 16);
    EXPECT_EQ(Count(IoRecord::Kind::kOpen), Count(IoRecord::Kind::kClose));
  }
}

TEST_F(DiscoveryTest, AmplifierThatDoesNotAnswerIsAVersionMismatch) {
  // The port query still works and the amplifier is found by its port; only reading its
  // information text fails.
  AddAmplifier(1, [](AmplifierConfig& c) { c.failing_requests.insert(0xD2); });
  EXPECT_EQ(OM_OpenDevice(1), nullptr);
  EXPECT_EQ(ErrorCode(), 16);
  // Its serial number cannot be read, so a search by serial skips it.
  link::SetLastErrorCode(link::ErrorCode::kNotImplemented);
  EXPECT_EQ(OM_OpenDeviceEx(""), nullptr);
  EXPECT_EQ(ErrorCode(), 6);
  EXPECT_EQ(Count(IoRecord::Kind::kOpen), Count(IoRecord::Kind::kClose));
}

TEST_F(DiscoveryTest, OnlyTheFirstMatchIsConsidered) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    // Both amplifiers have port 9, but the first has the wrong version. The search must end there
    // with code 16, and member 1, which would have been acceptable, is not even opened.
    c.port = 9;
    c.hardware_version = "V1.0";
  });
  AddAmplifier(2, [](AmplifierConfig& c) { c.port = 9; });
  EXPECT_EQ(OM_OpenDevice(9), nullptr);
  EXPECT_EQ(ErrorCode(), 16);
  EXPECT_EQ(Count(IoRecord::Kind::kOpen).count(1), 0u);
}

TEST_F(DiscoveryTest, TextWithoutLineFeedsUsesOffsetZero) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    // Without line feeds both fields count from the start of the text: the version is the 4
    // characters from offset 2, "V2.0", and the serial the 13 from offset 5. They share the "0" at
    // offset 5.
    c.info_text = Text("abV2.0123456789ABCDEF");
  });
  HANDLE handle = OM_OpenDeviceEx("0123456789ABC");
  ASSERT_NE(handle, nullptr);
  OM_CloseDevice(&handle);
}

TEST_F(DiscoveryTest, FieldsNeverReachPastTheText) {
  std::vector<uint8_t> text(256, 'x');
  text[0] = '\n';
  text[250] = '\n';  // the second line feed: the serial starts at 255
  uint8_t info[256];
  std::memcpy(info, text.data(), 256);
  char serial[14];
  // The serial starts 5 bytes after the second line feed, at 250 + 5 = 255, where one byte of the
  // text is left. The other 12 characters and the terminator must be zero.
  protocol::ExtractInfoField(info, 2, 5, 13, serial);
  EXPECT_EQ(serial[0], 'x');
  EXPECT_THAT(std::vector<char>(serial + 1, serial + 14),
              ::testing::Each('\0'));
  char version[5];
  text[0] = 'x';
  text[250] = 'x';
  text[254] = '\n';  // the first line feed: the version starts at 256
  std::memcpy(info, text.data(), 256);
  // Here the start is 254 + 2 = 256, already past the end, so the field comes out as zeros only.
  protocol::ExtractInfoField(info, 1, 2, 4, version);
  EXPECT_EQ(std::string(version, 5), std::string("\0\0\0\0\0", 5));
}

TEST_F(DiscoveryTest, GetSerialChecksSizeHandleAndTheRead) {
  AddAmplifier(1);
  HANDLE handle = OpenAmplifier();
  char buffer[20];
  std::memset(buffer, 0xEE, sizeof buffer);
  // A serial has 13 characters and needs a 14th byte for the terminator, so 13 is one too small
  // and 14 is just enough.
  EXPECT_FALSE(OM_GetSerial(handle, buffer, 13));
  EXPECT_FALSE(OM_GetSerial(INVALID_HANDLE_VALUE, buffer, 20));
  EXPECT_FALSE(OM_GetSerial(handle, nullptr, 20));
  // None of the three refusals may have cost a request.
  EXPECT_EQ(IoControls(protocol::kIoctlVendorRequest).size(), 0u);
  EXPECT_TRUE(OM_GetSerial(handle, buffer, 14));
  EXPECT_EQ(std::string(buffer, 14), std::string("TV16-00000001\0", 14));
  EXPECT_THAT(std::vector<uint8_t>(buffer + 14, buffer + 20),
              ::testing::Each(0xEE));

  // The read request on the wire: 0xD2 in, 256 bytes.
  auto requests = VendorRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_type, 0xC0);
  EXPECT_EQ(requests[0].request, 0xD2);
  EXPECT_EQ(requests[0].length, 256);

  // Control numbers count from zero, so the current count names the next call. The read then
  // fails, and the buffer must keep its fill.
  driver_->FailIoControl(driver_->io_control_count());
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_FALSE(OM_GetSerial(handle, buffer, 20));
  EXPECT_THAT(buffer, ::testing::Each(static_cast<char>(0xEE)));
}

TEST_F(DiscoveryTest, PortQueryIsOneByteEachWay) {
  AddAmplifier(1);
  HANDLE handle = OM_OpenDevice(1);
  ASSERT_NE(handle, nullptr);
  auto queries = IoControls(protocol::kIoctlPortQuery);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].input.size(), 1u);
  EXPECT_EQ(queries[0].output_size, 1u);
  EXPECT_FALSE(queries[0].overlapped);
  OM_CloseDevice(&handle);
}

TEST_F(DiscoveryTest, CloseDeviceNullsTheVariableEvenWhenTheCloseFails) {
  HANDLE handle = OpenAmplifier();
  // OpenAmplifier also keeps the handle in the fixture. It is cleared there because the test
  // closes the handle through its own variable, and the fixture's copy would go stale.
  handle_ = nullptr;
  EXPECT_TRUE(OM_CloseDevice(&handle));
  EXPECT_EQ(handle, nullptr);
  // A value that no open call returned, so closing it fails, yet the caller's variable must still
  // become null.
  HANDLE stale = reinterpret_cast<HANDLE>(uintptr_t{0x1234});
  EXPECT_FALSE(OM_CloseDevice(&stale));
  EXPECT_EQ(stale, nullptr);
  HANDLE invalid = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(OM_CloseDevice(&invalid));
  EXPECT_EQ(invalid, nullptr);
  EXPECT_FALSE(OM_CloseDevice(nullptr));
  // A closed handle's requests fail in the driver call.
  char serial[20];
  EXPECT_FALSE(OM_GetSerial(handle, serial, sizeof serial));
}

// Needs no virtual driver, hence no fixture. 2.0 is exact in a float, so plain equality will do.
TEST(DriverVersionTest, IsExactlyTwo) {
  EXPECT_EQ(OM_GetDriverVersion(), 2.0f);
}

}  // namespace
}  // namespace tervola::testing
