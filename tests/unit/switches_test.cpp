// The signal generator, digital lines and switches on the wire.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "link/error_register.h"
#include "protocol/vendor_requests.h"
#include "virtual_fixture.h"
#include "wire_steps.h"

namespace tervola::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts a known code into the error register before each test, so that a test can tell a call that
// stored a code from one that left the register alone. The mark reads back as 6.
class SwitchesTest : public VirtualDriverTest {
 protected:
  void SetUp() override {
    // The base class sets up first, so whatever it leaves in the register is replaced by the mark.
    VirtualDriverTest::SetUp();
    MarkRegister();
  }
  // A code that none of these functions stores.
  static void MarkRegister() {
    link::SetLastErrorCode(link::ErrorCode::kNotImplemented);
  }
};

TEST_F(SwitchesTest, GeneratorPayloadIsPackedWithoutPadding) {
  // The struct takes 8 bytes in memory but its payload only 7, so it cannot be sent as it lies.
  // The fields go out one by one, low byte first: 1500 is 0x05DC, sent as DC 05, and 2047 is
  // 0x07FF, sent as FF 07.
  static_assert(sizeof(DacSettings) == 8);
  HANDLE handle = OpenAmplifier();
  const DacSettings dac{3, 1500, 10, 2047};
  EXPECT_TRUE(OM_SetDAC(handle, dac));
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 1u);
  auto header = protocol::DecodeRequestHeader(sent[0].input.data());
  EXPECT_EQ(header.request, 0xCB);
  EXPECT_EQ(header.value, 0);
  EXPECT_THAT(Payload(sent[0]),
              ElementsAre(0x03, 0xDC, 0x05, 0x0A, 0x00, 0xFF, 0x07));
  // The firmware's copy shows that the packed bytes are also read back into the right fields.
  const DacSettings& kept = driver_->amplifier(0).firmware().state().generator;
  EXPECT_EQ(kept.amplitude, 1500);
  EXPECT_EQ(kept.offset, 2047);
}

TEST_F(SwitchesTest, GeneratorBoundsAndTheirCheckOrder) {
  const struct {
    const char* name;
    DacSettings dac;
    uint16_t code;  // 0: accepted
  } cases[] = {
      {"upper bounds", {5, 2000, 100, 4096}, 0},
      {"lower bounds", {1, 0, 1, 0}, 0},
      {"amplitude 2001", {3, 2001, 10, 0}, 11},
      {"offset 4097", {3, 0, 10, 4097}, 12},
      {"waveshape 0", {0, 0, 10, 0}, 13},
      {"waveshape 6", {6, 0, 10, 0}, 13},
      {"frequency 0", {3, 0, 0, 0}, 14},
      {"frequency 101", {3, 0, 101, 0}, 14},
      {"amplitude before waveshape", {0, 2001, 10, 0}, 11},
      {"offset before waveshape and frequency", {0, 0, 0, 4097}, 12},
      {"waveshape before frequency", {9, 0, 0, 0}, 13},
  };
  HANDLE handle = OpenAmplifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Marked again for each case, otherwise the code of a refused case would still be there when
    // the next one is accepted.
    MarkRegister();
    driver_->ClearRecord();
    EXPECT_EQ(OM_SetDAC(handle, c.dac), c.code == 0 ? TRUE : FALSE);
    // An accepted call leaves the register as it was, so the mark of 6 remains.
    EXPECT_EQ(link::LastErrorCode(), c.code == 0 ? 6 : c.code);
    // A refused setting is stopped before anything is sent to the device.
    EXPECT_EQ(Traffic().size(), c.code == 0 ? 1u : 0u);
  }
  EXPECT_FALSE(OM_SetDAC(INVALID_HANDLE_VALUE, DacSettings{0, 9999, 0, 0}));
  EXPECT_EQ(link::LastErrorCode(), 2);  // the handle comes first
}

TEST_F(SwitchesTest, DigitalOutputCommandWords) {
  const struct {
    uint8_t output, value;
    uint16_t word;  // 0: refused with code 1
  } cases[] = {{1, 1, 0x01}, {1, 0, 0x04}, {2, 0xFF, 0x02},
               {2, 0, 0x08}, {0, 1, 0},    {3, 1, 0}};
  HANDLE handle = OpenAmplifier();
  for (const auto& c : cases) {
    // The braces turn the bytes into int, since a uint8_t would print as a character.
    SCOPED_TRACE(::testing::Message() << int{c.output} << "/" << int{c.value});
    MarkRegister();
    driver_->ClearRecord();
    EXPECT_EQ(OM_SetDigitalOut(handle, c.output, c.value),
              c.word != 0 ? TRUE : FALSE);
    if (c.word == 0) {
      EXPECT_EQ(link::LastErrorCode(), 1);
      EXPECT_THAT(Traffic(), IsEmpty());
    } else {
      ASSERT_THAT(Traffic(), ElementsAre("C3"));
      EXPECT_EQ(VendorRequests()[0].value, c.word);
    }
  }
}

TEST_F(SwitchesTest, DigitalLinesAreTheLowFourBits) {
  AddAmplifier(1, [](AmplifierConfig& c) { c.fixed_answers[0xC4] = {0xFA}; });
  AddAmplifier(2, [](AmplifierConfig& c) {
    // The second amplifier has an answer with all four lines set but fails the request, so any 1
    // in the result would come from data that should not be used.
    c.fixed_answers[0xC4] = {0x0F};
    c.failing_requests = {0xC4};
  });
  HANDLE handle = OpenAmplifier();
  DigitalIOState state;
  EXPECT_TRUE(OM_GetDigitalIO(handle, &state));
  EXPECT_THAT(state.line, ElementsAre(0, 1, 0, 1));
  auto header = VendorRequests()[0];
  EXPECT_EQ(header.request_type, 0xC0);
  EXPECT_EQ(header.length, 1);

  OM_CloseDevice(&handle_);
  handle_ = handle = platform::OpenInterfaceClassMember(1);
  // Filled with a pattern first, so the zeros below prove that a failed call clears the lines and
  // does not merely leave them alone.
  std::memset(&state, 0x77, sizeof state);
  EXPECT_FALSE(OM_GetDigitalIO(handle, &state));
  EXPECT_THAT(state.line, ElementsAre(0, 0, 0, 0));
  EXPECT_FALSE(OM_GetDigitalIO(handle, nullptr));
}

TEST_F(SwitchesTest, SwitchesSendTheirArgumentAsItIs) {
  // Values such as 0x80, 0xBEEF and 7 would expose a switch that reduced its argument to 0 or 1.
  // The order matters, because the last case for each switch decides the state checked at the end.
  const struct {
    const char* name;
    std::function<BOOL(HANDLE)> call;
    const char* request;
    uint16_t value;
  } cases[] = {
      {"trigger line", [](HANDLE h) { return OM_EnableTriggerLine(h, 1); },
       "D3", 1},
      {"trigger line 0x80",
       [](HANDLE h) { return OM_EnableTriggerLine(h, 0x80); }, "D3", 0x80},
      {"SC", [](HANDLE h) { return OM_EnableSC(h, 0xBEEF); }, "CA", 0xBEEF},
      {"slave", [](HANDLE h) { return OM_SetSlave(h, 0); }, "CD", 0},
      {"slave 7", [](HANDLE h) { return OM_SetSlave(h, 7); }, "CD", 7},
  };
  HANDLE handle = OpenAmplifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver_->ClearRecord();
    EXPECT_TRUE(c.call(handle));
    ASSERT_THAT(Traffic(), ElementsAre(c.request));
    EXPECT_EQ(VendorRequests()[0].value, c.value);
  }
  const auto& state = driver_->amplifier(0).firmware().state();
  EXPECT_EQ(state.trigger_line, 0x80);
  EXPECT_EQ(state.sc_switch, 0xBEEF);
  EXPECT_EQ(state.slave, 7);
}

TEST_F(SwitchesTest, FailuresAreReportedAndOnlySomeHandleChecksSetCode2) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    c.failing_requests = {0xCB, 0xC3, 0xD3, 0xCA, 0xCD};
  });
  HANDLE handle = OpenAmplifier();
  // Within all bounds, so the request really goes out and it is the device that refuses it.
  const DacSettings dac{3, 100, 20, 2047};
  EXPECT_FALSE(OM_SetDAC(handle, dac));
  EXPECT_FALSE(OM_SetDigitalOut(handle, 1, 1));
  EXPECT_FALSE(OM_EnableTriggerLine(handle, 0));
  EXPECT_FALSE(OM_EnableSC(handle, 0));
  EXPECT_FALSE(OM_SetSlave(handle, 0));
  EXPECT_THAT(Traffic(), ElementsAre("CB", "C3", "D3", "CA", "CD"));
  // A refusal by the device shows only in the return value; the register keeps its mark.
  EXPECT_EQ(link::LastErrorCode(), 6);

  driver_->ClearRecord();
  const HANDLE bad = INVALID_HANDLE_VALUE;
  DigitalIOState state;
  EXPECT_FALSE(OM_SetDigitalOut(bad, 1, 1));
  EXPECT_FALSE(OM_GetDigitalIO(bad, &state));
  EXPECT_FALSE(OM_EnableSC(bad, 1));
  EXPECT_EQ(link::LastErrorCode(), 6);
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one list.
  for (auto call : {+[](HANDLE h) { return OM_SetDAC(h, DacSettings{}); },
                    +[](HANDLE h) { return OM_EnableTriggerLine(h, 1); },
                    +[](HANDLE h) { return OM_SetSlave(h, 1); }}) {
    // Each of these calls stores 2, so without a new mark the second and third would pass on the
    // first one's code.
    MarkRegister();
    EXPECT_FALSE(call(bad));
    EXPECT_EQ(link::LastErrorCode(), 2);
  }
  // Covers all six calls since the record was cleared: a bad handle sends nothing, whether or not
  // a code is stored.
  EXPECT_THAT(Traffic(), IsEmpty());
}

}  // namespace
}  // namespace tervola::testing
