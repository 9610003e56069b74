// Operating mode, ground and reference groups on the wire.
#include <gmock/gmock.h>

#include <cstring>

#include "link/error_register.h"
#include "protocol/vendor_requests.h"
#include "virtual_fixture.h"
#include "wire_steps.h"

namespace tervola::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the mode, ground and reference calls on a virtual amplifier and compares the vendor
// requests that reach it with the expected ones. Traffic() lists the request codes in order, and
// VendorRequests() gives their decoded headers. The fixture presets the shared last-error code
// with a marker, so a call that registers no code leaves 6 behind. Tests that need other answers
// or failures configure an amplifier before they open the handle, and tests clear the record
// between rounds so that each comparison sees one round's requests.
class ModeTest : public VirtualDriverTest {
 protected:
  void SetUp() override {
    VirtualDriverTest::SetUp();
    link::SetLastErrorCode(link::ErrorCode::kNotImplemented);  // a marker
  }
  void SetModeByte(uint8_t byte) {
    // Changes the firmware state directly, so no request enters the record and the mode can be set
    // without OM_SetMode.
    driver_->amplifier(0).firmware().mutable_state().mode_code = byte;
  }
};

TEST_F(ModeTest, EachModeSendsItsSetUpThenItsModeCode) {
  const struct {
    uint8_t mode;
    std::vector<std::string> traffic;
    uint16_t mode_code;
    // The byte read back is the code sent with C2, not the argument of OM_SetMode: mode 0 reads
    // back as 1, mode 1 as 3.
    uint8_t mode_byte_after;
  } cases[] = {
      {0, {"C0", "C2"}, 1, 1},
      {1, {"C9", "C2"}, 3, 3},
      {2, {"C1", "C2"}, 2, 2},
      {3, {"C2"}, 4, 4},
  };
  HANDLE handle = OpenAmplifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.mode});
    driver_->ClearRecord();
    EXPECT_TRUE(OM_SetMode(handle, c.mode));
    EXPECT_EQ(Traffic(), c.traffic);
    // Must come before OM_GetMode, whose own request would then be the last one.
    EXPECT_EQ(VendorRequests().back().value, c.mode_code);
    uint8_t byte = 0;
    EXPECT_TRUE(OM_GetMode(handle, &byte));
    EXPECT_EQ(byte, c.mode_byte_after);
  }
  // Still the marker: successful calls do not touch the code.
  EXPECT_EQ(link::LastErrorCode(), 6);
}

TEST_F(ModeTest, RefusalsAndAFailingSetUpStopTheSequence) {
  AddAmplifier(1, [](AmplifierConfig& c) { c.failing_requests = {0xC0}; });
  HANDLE handle = OpenAmplifier();
  EXPECT_FALSE(OM_SetMode(handle, 0));  // 0xC0 fails: 0xC2 not sent
  EXPECT_THAT(Traffic(), ElementsAre("C0"));
  EXPECT_EQ(link::LastErrorCode(), 6);

  driver_->ClearRecord();
  // 4 is the first value past the four modes; it is refused with code 5 before anything is sent.
  EXPECT_FALSE(OM_SetMode(handle, 4));
  EXPECT_EQ(link::LastErrorCode(), 5);
  EXPECT_FALSE(OM_SetMode(INVALID_HANDLE_VALUE, 0));
  EXPECT_EQ(link::LastErrorCode(), 2);
  EXPECT_THAT(Traffic(), IsEmpty());
}

TEST_F(ModeTest, GroupsChangeOnlyInMeasureMode) {
  // A nonzero flag counts as set, whatever its value or sign: 5 in group 0 and -1 in group 3 give
  // 1 + 8 = 0x09.
  const GroupFlags groups{{5, 0, 0, -1}};
  const struct {
    const char* name;
    BOOL(TERVOLA_CALL* set)(HANDLE, GroupFlags);
    const char* request;
  } kinds[] = {{"ground", OM_SetGround, "BE"},
               {"reference", OM_SetReference, "BF"}};
  HANDLE handle = OpenAmplifier();
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (uint8_t byte : {0, 2, 3}) {
      SCOPED_TRACE(int{byte});
      SetModeByte(byte);
      driver_->ClearRecord();
      // Renewed in each round, since the round before left 15 and would hide a call that registers
      // nothing.
      link::SetLastErrorCode(link::ErrorCode::kNotImplemented);
      EXPECT_FALSE(kind.set(handle, groups));
      EXPECT_THAT(Traffic(), ElementsAre("CF"));
      EXPECT_EQ(link::LastErrorCode(), 15);
    }
    SetModeByte(1);
    driver_->ClearRecord();
    EXPECT_TRUE(kind.set(handle, groups));
    EXPECT_THAT(Traffic(), ElementsAre("CF", kind.request));
    // Entry 0 is the mode read CF; entry 1 is the setter, which carries the group bits in wValue.
    EXPECT_EQ(VendorRequests()[1].value, 0x0009);
  }
  const auto& state = driver_->amplifier(0).firmware().state();
  EXPECT_EQ(state.ground_groups, 0x09);
  EXPECT_EQ(state.reference_groups, 0x09);
}

TEST_F(ModeTest, SettersReportTheDriversAnswer) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    c.failing_requests = {0xBE, 0xBF};
  });
  HANDLE handle = OpenAmplifier();
  EXPECT_FALSE(OM_SetGround(handle, GroupFlags{{1, 0, 0, 0}}));
  EXPECT_FALSE(OM_SetReference(handle, GroupFlags{{1, 0, 0, 0}}));
  EXPECT_THAT(Traffic(), ElementsAre("CF", "BE", "CF", "BF"));
  // A setter whose request fails returns false but registers no code, so the marker stands.
  EXPECT_EQ(link::LastErrorCode(), 6);
  // A mode read that fails reads as 0: not measure mode.
  driver_->FailIoControl(driver_->io_control_count());
  // The setters above got past the mode check, so the failed read alone accounts for code 15 here.
  EXPECT_FALSE(OM_SetGround(handle, GroupFlags{}));
  EXPECT_EQ(link::LastErrorCode(), 15);
}

TEST_F(ModeTest, GettersDecodeTheLowFourBitsAndWriteAllFieldsEvenOnFailure) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    c.fixed_answers[0xD0] = {0x0A};
    c.fixed_answers[0xD1] = {0xF5};
    c.fixed_answers[0xCF] = {0x07};
  });
  AddAmplifier(2, [](AmplifierConfig& c) {
    c.failing_requests = {0xCF, 0xD0, 0xD1};
    c.fixed_answers[0xD0] = {0x0F};
    c.fixed_answers[0xD1] = {0x0F};
  });
  HANDLE handle = OpenAmplifier();
  GroupFlags ground, reference;
  uint8_t mode = 0;
  EXPECT_TRUE(OM_GetGround(handle, &ground));
  EXPECT_TRUE(OM_GetReference(handle, &reference));
  EXPECT_TRUE(OM_GetMode(handle, &mode));
  // 0x0A is binary 1010, so groups 1 and 3 are set. Of 0xF5 the low half 0101 counts and the high
  // half is dropped.
  EXPECT_THAT(ground.group, ElementsAre(0, 1, 0, 1));
  EXPECT_THAT(reference.group, ElementsAre(1, 0, 1, 0));
  // The mode byte is handed over as read, without a range check: 7 is none of the codes that
  // OM_SetMode sends.
  EXPECT_EQ(mode, 7);
  EXPECT_THAT(Traffic(), ElementsAre("D0", "D1", "CF"));
  for (const auto& header : VendorRequests()) {
    EXPECT_EQ(header.request_type, 0xC0);
    EXPECT_EQ(header.length, 1);
  }

  OM_CloseDevice(&handle_);
  handle_ = handle = platform::OpenInterfaceClassMember(1);
  // The 0x77 pattern shows a field that was left unwritten. The failing amplifier is also given
  // 0x0F as its answer, so decoding that answer would show ones instead of zeros.
  std::memset(&ground, 0x77, sizeof ground);
  std::memset(&reference, 0x77, sizeof reference);
  mode = 0x77;
  EXPECT_FALSE(OM_GetGround(handle, &ground));
  EXPECT_FALSE(OM_GetReference(handle, &reference));
  EXPECT_FALSE(OM_GetMode(handle, &mode));
  EXPECT_THAT(ground.group, ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(reference.group, ElementsAre(0, 0, 0, 0));
  EXPECT_EQ(mode, 0);
}

TEST_F(ModeTest, InvalidHandleOrNullRecordSendsAndWritesNothing) {
  HANDLE handle = OpenAmplifier();
  GroupFlags groups;
  std::memset(&groups, 0x77, sizeof groups);
  uint8_t mode = 0x77;
  EXPECT_FALSE(OM_GetMode(INVALID_HANDLE_VALUE, &mode));
  EXPECT_FALSE(OM_GetGround(INVALID_HANDLE_VALUE, &groups));
  EXPECT_FALSE(OM_GetReference(INVALID_HANDLE_VALUE, &groups));
  EXPECT_FALSE(OM_SetGround(INVALID_HANDLE_VALUE, groups));
  EXPECT_FALSE(OM_SetReference(INVALID_HANDLE_VALUE, groups));
  EXPECT_EQ(link::LastErrorCode(), 2);
  EXPECT_EQ(mode, 0x77);
  // Each group field is four bytes wide, so the untouched pattern reads as 0x77777777.
  EXPECT_EQ(groups.group[0], 0x77777777);
  // Replaces the 2 left by the invalid handles; a null record then returns false without
  // registering a code.
  link::SetLastErrorCode(link::ErrorCode::kNotImplemented);
  EXPECT_FALSE(OM_GetMode(handle, nullptr));
  EXPECT_FALSE(OM_GetGround(handle, nullptr));
  EXPECT_FALSE(OM_GetReference(handle, nullptr));
  EXPECT_EQ(link::LastErrorCode(), 6);
  EXPECT_THAT(Traffic(), IsEmpty());
}

}  // namespace
}  // namespace tervola::testing
