// The scaling table store and read, controller commands and OM_VR.
#include "config/controller.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstring>

#include "link/error_register.h"
#include "protocol/payloads.h"
#include "protocol/vendor_requests.h"
#include "virtual_fixture.h"
#include "wire_steps.h"

namespace tervola::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Exercises the scaling table, the controller commands and the argument vector of OM_VR against
// the virtual driver. Scaling and controller commands share request 0xBA and are told apart by the
// first payload byte, so the tests look at payloads as well as at the order of the traffic. A
// table is stored by one request, while reading it back takes a request and then a bulk read that
// may stall. SetUp shortens the library's waits and plants a marker in the error register, and
// some loops call it again to begin each case afresh.
class ControllerTest : public VirtualDriverTest {
 protected:
  void SetUp() override {
    VirtualDriverTest::SetUp();
    // At this scale the 3000 ms pause of a store lasts about 30 ms; only the test of the waits
    // themselves goes back to 1.0.
    driver_->SetTimeScale(0.01);
    link::SetLastErrorCode(link::ErrorCode::kNotImplemented);  // a marker
    // A fill that is neither zero nor a value the tests send, so that a table left alone can be
    // told from one that was cleared.
    std::memset(&untouched_, 0x77, sizeof untouched_);
  }
  // Gives the entries different values, so that a swapped or shifted one shows. They are exact in
  // a float, for example factor[15] = 2.875 and offset[1] = -0.5, which allows comparison without
  // a tolerance.
  static ScaleTable Ramp() {
    ScaleTable table;
    for (int i = 0; i < 16; ++i) {
      table.factor[i] = 1.0f + i / 8.0f;
      table.offset[i] = -0.5f * i;
    }
    return table;
  }
  // Compares bytes and not numbers, so 0.0 and -0.0 count as different; Ramp has -0.0 in
  // offset[0].
  static bool Same(const ScaleTable& a, const ScaleTable& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }

  ScaleTable untouched_;
};

TEST_F(ControllerTest, StorePayloadIsSubCommandTwoZerosFactorsOffsets) {
  HANDLE handle = OpenAmplifier();
  ScaleTable identity{};
  std::fill(std::begin(identity.factor), std::end(identity.factor), 1.0f);
  EXPECT_TRUE(OM_SetScale(handle, &identity));
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 1u);
  auto header = protocol::DecodeRequestHeader(sent[0].input.data());
  EXPECT_EQ(header.request, 0xBA);
  EXPECT_EQ(header.value, 0);
  // 1 sub-command byte, 2 zeros, 16 factors of 4 bytes and 16 offsets of 4 bytes: 3 + 64 + 64 =
  // 131. The factors thus start at byte 3 and the offsets at byte 67.
  EXPECT_EQ(header.length, 131);
  auto payload = Payload(sent[0]);
  // The three leading bytes and then the first factor: 1.0f is 0x3F800000, sent low byte first.
  EXPECT_THAT(std::vector<uint8_t>(payload.begin(), payload.begin() + 7),
              ElementsAre(0xB4, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F));
  EXPECT_THAT(std::vector<uint8_t>(payload.begin() + 67, payload.end()),
              Each(0));

  driver_->ClearRecord();
  const ScaleTable ramp = Ramp();
  EXPECT_TRUE(OM_SetScale(handle, &ramp));
  payload = Payload(IoControls(protocol::kIoctlVendorRequest)[0]);
  // The last factor fills bytes 63 to 66, right before the offsets, and offset[1] starts at 71.
  // Together they pin down where the two halves meet.
  EXPECT_EQ(protocol::LoadF32(&payload[3 + 4 * 15]), ramp.factor[15]);
  EXPECT_EQ(protocol::LoadF32(&payload[67 + 4 * 1]), ramp.offset[1]);
  EXPECT_TRUE(Same(driver_->amplifier(0).firmware().state().scale, ramp));
}

TEST_F(ControllerTest, ReadBackComesThroughTheDataPipe) {
  HANDLE handle = OpenAmplifier();
  const ScaleTable ramp = Ramp();
  // The table is placed in the firmware directly, so this test does not depend on OM_SetScale
  // being right.
  driver_->amplifier(0).firmware().mutable_state().scale = ramp;
  ScaleTable table = untouched_;
  EXPECT_TRUE(OM_GetScale(handle, &table));
  EXPECT_TRUE(Same(table, ramp));
  EXPECT_THAT(Traffic(), ElementsAre("BA", "bulk"));
  EXPECT_THAT(Payload(IoControls(protocol::kIoctlVendorRequest)[0]),
              ElementsAre(0xB5));
  // 32 floats take 128 bytes, and the remaining 38 are the same surplus that the capture's read
  // asks for on top of its values.
  EXPECT_EQ(IoControls(protocol::kIoctlBulkRead)[0].output_size, 166u);
}

TEST_F(ControllerTest, ShortReadBackLeavesZeros) {
  // A block already on the pipe is what the read gets: two factors only.
  AddAmplifier(1, [](AmplifierConfig& c) {
    // Eight bytes hold two floats, low byte first: 0x40200000 is 2.5 and 0xBF800000 is -1.0.
    c.bulk_blocks = {{0, 0, 0x20, 0x40, 0, 0, 0x80, 0xBF}};
  });
  HANDLE handle = OpenAmplifier();
  ScaleTable table = untouched_;
  EXPECT_TRUE(OM_GetScale(handle, &table));
  EXPECT_EQ(table.factor[0], 2.5f);
  EXPECT_EQ(table.factor[1], -1.0f);
  // Zeros and not the 0x77 fill: a short answer still counts as success, and the rest of the
  // caller's table is overwritten.
  EXPECT_THAT(std::vector<float>(table.factor + 2, table.factor + 16),
              Each(0.0f));
  EXPECT_THAT(table.offset, Each(0.0f));
}

TEST_F(ControllerTest, UnansweredReadBackResetsAndLeavesTheTable) {
  // The cases differ in how the abandoned read ends. A cancel may appear only when the reset did
  // not end the read, neither at once nor a little later.
  const struct {
    const char* name;
    std::optional<uint32_t> reset_leaves_reads_ms;
    std::vector<std::string> traffic;
  } cases[] = {
      {"the reset ends the read", std::nullopt, {"BA", "bulk", "reset"}},
      {"the read completes 500 ms after the reset",
       500,
       {"BA", "bulk", "reset"}},
      {"only a cancel ends the read",
       AmplifierConfig::kNeverEnds,
       {"BA", "bulk", "reset", "cancel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddAmplifier(1, [&](AmplifierConfig& config) {
      // The request itself succeeds but no block follows, so the bulk read stays pending until the
      // time-out.
      config.no_scale_answer = true;
      config.reset_leaves_reads_ms = c.reset_leaves_reads_ms;
    });
    HANDLE handle = OpenAmplifier();
    ScaleTable table = untouched_;
    EXPECT_FALSE(OM_GetScale(handle, &table));
    EXPECT_EQ(Traffic(), c.traffic);
    EXPECT_TRUE(Same(table, untouched_));
    VirtualAmplifier& amp = driver_->amplifier(0);
    // No read may still be pending once the call has returned, since it would have a buffer to
    // write into. The count is taken under the driver's lock.
    EXPECT_EQ(driver_->WithLock([&] { return amp.pending_reads(); }), 0u);
    OM_CloseDevice(&handle_);
    // Sets up the driver again for the next case. The handle is closed first because it belongs to
    // the present one.
    SetUp();
  }
}

TEST_F(ControllerTest, ScalingRefusalsAndFailures) {
  AddAmplifier(1, [](AmplifierConfig& c) { c.failing_requests = {0xBA}; });
  HANDLE handle = OpenAmplifier();
  ScaleTable table = untouched_;
  EXPECT_FALSE(OM_SetScale(nullptr, &table));
  EXPECT_FALSE(OM_GetScale(nullptr, &table));
  EXPECT_FALSE(OM_SetScale(handle, nullptr));
  EXPECT_FALSE(OM_GetScale(handle, nullptr));
  EXPECT_FALSE(OM_SetScale(INVALID_HANDLE_VALUE, &table));  // the transport
  EXPECT_THAT(Traffic(), IsEmpty());
  // From here the handle is good and the driver fails the request. The store and the read-back
  // each leave one BA, and no bulk read may follow the second.
  EXPECT_FALSE(OM_SetScale(handle, &table));
  EXPECT_FALSE(OM_GetScale(handle, &table));  // 0xB5 fails: no read
  EXPECT_THAT(Traffic(), ElementsAre("BA", "BA"));
  EXPECT_TRUE(Same(table, untouched_));
  // Still the marker from SetUp: neither the refusals nor the driver failures store a code.
  EXPECT_EQ(link::LastErrorCode(), 6);
}

// The fixed pauses in real time: the store's 3000 ms (kept after a failure),
// the read-back's 1000 ms time-out.
TEST_F(ControllerTest, FixedWaitsRunTheirFullLength) {
  AddAmplifier(1, [](AmplifierConfig& c) { c.no_scale_answer = true; });
  HANDLE handle = OpenAmplifier();
  driver_->SetTimeScale(1.0);
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                 start)
        .count();
  };
  ScaleTable table{};
  auto start = Clock::now();
  // The invalid handle makes the store fail, yet the full pause must still pass. Only lower bounds
  // are tested, so a slow machine cannot fail the test.
  EXPECT_FALSE(OM_SetScale(INVALID_HANDLE_VALUE, &table));
  EXPECT_GE(ms_since(start), 3000);
  start = Clock::now();
  EXPECT_FALSE(OM_GetScale(handle, &table));
  EXPECT_GE(ms_since(start), 1000);
}

TEST_F(ControllerTest, ControllerCommandIsSubCommandThenData) {
  HANDLE handle = OpenAmplifier();
  // With the sub-command in front, 255 data bytes make a payload of 256. Each byte holds its own
  // index, so a lost or shifted byte shows up.
  std::vector<uint8_t> data(255);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_TRUE(config::SendControllerCommand(handle, 0x42, data.data(), 255));
  EXPECT_TRUE(config::SendControllerCommand(handle, 0x43, nullptr, 0));
  // A null pointer is fine with count 0, as in the call above, but not when it should supply a
  // byte.
  EXPECT_FALSE(config::SendControllerCommand(handle, 0x44, nullptr, 1));
  EXPECT_FALSE(
      config::SendControllerCommand(INVALID_HANDLE_VALUE, 0x45, nullptr, 0));
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 2u);
  std::vector<uint8_t> expected = {0x42};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_THAT(Payload(sent[0]), ElementsAreArray(expected));
  EXPECT_THAT(Payload(sent[1]), ElementsAre(0x43));
  EXPECT_EQ(link::LastErrorCode(), 6);
}

// OM_VR's argument vector, built as a caller builds it.
struct VrCall {
  int32_t command;
  HANDLE handle;
  uint8_t byte_argument = 0;  // channel or sub-command
  const void* array = nullptr;
  uint8_t count = 0;
  void* entries[5] = {};
  void** Vector() {
    // The entries point into this object, so it must stay alive and in place until OM_VR returns.
    // The array is the exception: its own address goes in, not the address of the member that
    // holds it. Each call fills all five entries again, which undoes any change a test made to
    // them.
    entries[0] = &command;
    entries[1] = &handle;
    entries[2] = &byte_argument;
    entries[3] = const_cast<void*>(array);
    entries[4] = &count;
    return entries;
  }
};

TEST_F(ControllerTest, VrRefusesUnknownCommandsAndMismatchedCounts) {
  const struct {
    // Commands 1 and 4 take five entries, 2 and 3 take three. The list pairs known commands with
    // other counts, and unknown commands with counts that would suit a known one.
    int32_t command, count;
  } cases[] = {{0, 5}, {5, 5}, {-1, 3}, {1, 0}, {3, 4}, {3, 5},
               {1, 3}, {2, 5}, {4, 3},  {4, 6}, {2, 2}};
  HANDLE handle = OpenAmplifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << "/" << c.count);
    // Only entry 0 exists: reading any other is caught by the sanitizer.
    int32_t command = c.command;
    void* only_entry_0[1] = {&command};
    EXPECT_FALSE(OM_VR(c.count, only_entry_0, 0, 0));
  }
  EXPECT_FALSE(OM_VR(3, nullptr, 0, 0));
  void* null_entry_0[3] = {};
  EXPECT_FALSE(OM_VR(3, null_entry_0, 0, 0));
  VrCall routing{3, handle};
  void** vector = routing.Vector();
  // The command and count are right here, so it is the null entry alone that causes the refusal.
  // First the handle's entry is missing, then the routing bytes.
  vector[1] = nullptr;
  EXPECT_FALSE(OM_VR(3, vector, 0, 0));
  vector = routing.Vector();
  vector[2] = nullptr;
  EXPECT_FALSE(OM_VR(3, vector, 0, 0));
  EXPECT_THAT(Traffic(), IsEmpty());
}

TEST_F(ControllerTest, VrRoutingSendsTheEightBytesUnchanged) {
  HANDLE handle = OpenAmplifier();
  uint8_t routing[8] = {0x12, 0x34, 0x00, 0xFF, 0x80, 0x01, 0xAB, 0xCD};
  int32_t command = 3;
  void* vector[3] = {&command, &handle, routing};
  EXPECT_TRUE(OM_VR(3, vector, 0, 0));
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 1u);
  auto header = protocol::DecodeRequestHeader(sent[0].input.data());
  EXPECT_EQ(header.request, 0xD4);
  EXPECT_EQ(header.value, 0);
  EXPECT_THAT(Payload(sent[0]), ElementsAreArray(routing));
  EXPECT_THAT(driver_->amplifier(0).firmware().state().routing,
              ElementsAreArray(routing));

  // The vector holds the address of a handle variable, so another handle is passed by pointing the
  // entry at another variable.
  HANDLE bad = INVALID_HANDLE_VALUE;
  vector[1] = &bad;
  EXPECT_FALSE(OM_VR(3, vector, 0, 0));
  EXPECT_EQ(IoControls(protocol::kIoctlVendorRequest).size(), 1u);
  EXPECT_EQ(link::LastErrorCode(), 6);
}

TEST_F(ControllerTest, VrControllerCommandAndItsEmptyData) {
  HANDLE handle = OpenAmplifier();
  const uint8_t data[] = {9, 8, 7};
  VrCall with_data{4, handle, 0x77, data, 3};
  VrCall without{4, handle, 0x66, nullptr, 0};
  EXPECT_TRUE(OM_VR(5, with_data.Vector(), 0, 0));
  EXPECT_TRUE(OM_VR(5, without.Vector(), 0, 0));
  // Claims two bytes without supplying them, so it must add no third request to the two that are
  // counted next.
  VrCall null_data{4, handle, 0x55, nullptr, 2};
  EXPECT_FALSE(OM_VR(5, null_data.Vector(), 0, 0));
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(Payload(sent[0]), ElementsAre(0x77, 9, 8, 7));
  EXPECT_THAT(Payload(sent[1]), ElementsAre(0x66));
  EXPECT_EQ(protocol::DecodeRequestHeader(sent[1].input.data()).request, 0xBA);
}

TEST_F(ControllerTest, VrUploadsBandpassCoefficients) {
  HANDLE handle = OpenAmplifier();
  // One value more than an upload accepts, so that the call with count 19 describes memory that
  // really exists.
  const double coefficients[19] = {1.0, -0.5};
  VrCall upload{1, handle, 7, coefficients, 2};
  EXPECT_TRUE(OM_VR(5, upload.Vector(), 0, 0));
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 1u);
  auto header = protocol::DecodeRequestHeader(sent[0].input.data());
  EXPECT_EQ(header.request, 0xC6);
  EXPECT_EQ(header.value, 7);
  EXPECT_THAT(Payload(sent[0]),
              ElementsAreArray<uint8_t>({0, 0, 0, 0, 0, 0, 0xF0, 0x3F,  //
                                         0, 0, 0, 0, 0, 0, 0xE0, 0xBF}));
  VrCall too_many{1, handle, 7, coefficients, 19};
  EXPECT_FALSE(OM_VR(5, too_many.Vector(), 0, 0));
  // Code 3 has replaced the marker: the count check of the upload also applies when the call comes
  // through OM_VR.
  EXPECT_EQ(link::LastErrorCode(), 3);
  EXPECT_EQ(IoControls(protocol::kIoctlVendorRequest).size(), 1u);
}

TEST_F(ControllerTest, VrSetsGroundOnlyInMeasureMode) {
  HANDLE handle = OpenAmplifier();
  GroupFlags groups{{0, 1, 0, 1}};
  int32_t command = 2;
  void* vector[3] = {&command, &handle, &groups};
  EXPECT_TRUE(OM_VR(3, vector, 0, 0));
  EXPECT_THAT(Traffic(), ElementsAre("CF", "BE"));
  // Request 0 asks for the mode and request 1 carries the groups. Flag i becomes bit i, so flags 1
  // and 3 give 2 + 8 = 0x000A.
  EXPECT_EQ(VendorRequests()[1].value, 0x000A);

  // With this mode code the query still goes out, but the ground request must not follow, and the
  // refusal stores code 15.
  driver_->amplifier(0).firmware().mutable_state().mode_code = 2;
  driver_->ClearRecord();
  EXPECT_FALSE(OM_VR(3, vector, 0, 0));
  EXPECT_THAT(Traffic(), ElementsAre("CF"));
  EXPECT_EQ(link::LastErrorCode(), 15);
}

}  // namespace
}  // namespace tervola::testing
