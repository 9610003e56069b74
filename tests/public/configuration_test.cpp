// Configuration and controller commands through the built library, checked
// on the record of the virtual amplifier.
#include <cstring>

#include "public_fixture.h"

namespace tervola::public_testing {
namespace {

// A test must open through OpenConfigured before it calls Traffic, since that is where the length
// of the record after the open is kept. Traffic reads the record file afresh on each call and
// drops that many entries from its front.
class ConfigurationTest : public PublicTest {
 protected:
  HANDLE OpenConfigured(const std::string& settings) {
    Configure(settings);
    HANDLE handle = Open();
    EXPECT_NE(handle, nullptr);
    opened_at_ = Record().size();
    return handle;
  }
  // The I/O controls since the open.
  std::vector<IoRecord> Traffic() const {
    auto record = Record();
    record.erase(record.begin(), record.begin() + opened_at_);
    return record;
  }
  static int RequestOf(const IoRecord& r) { return r.input.at(1); }
  static int ValueOf(const IoRecord& r) { return r.input[2] | r.input[3] << 8; }
  // The payload is what follows the 38-byte header, so the block must be at least that long; a
  // block of exactly 38 bytes gives an empty payload.
  static std::vector<uint8_t> PayloadOf(const IoRecord& r) {
    return {r.input.begin() + 38, r.input.end()};
  }

 private:
  size_t opened_at_ = 0;
};

TEST_F(ConfigurationTest, ModeGroupsGeneratorAndLines) {
  // The scripted answer 0x0a is binary 1010: bits 1 and 3 are set, which the digital lines below
  // must show as 0, 1, 0, 1.
  HANDLE handle = OpenConfigured("amp1.answer.0xC4=0a");
  ASSERT_TRUE(OM_SetMode(handle, 0));
  uint8_t mode = 0;
  EXPECT_TRUE(OM_GetMode(handle, &mode));
  EXPECT_EQ(mode, 1);  // measure mode
  // Any nonzero flag counts as set, so 5 and -1 both read back as 1. Groups 0 and 3 become bits 0
  // and 3 of the request value, 1 + 8 = 0x0009.
  EXPECT_TRUE(OM_SetGround(handle, GroupFlags{{5, 0, 0, -1}}));
  GroupFlags ground{};
  EXPECT_TRUE(OM_GetGround(handle, &ground));
  EXPECT_EQ(std::vector<BOOL>(ground.group, ground.group + 4),
            (std::vector<BOOL>{1, 0, 0, 1}));
  EXPECT_TRUE(OM_SetDAC(handle, DacSettings{3, 1500, 10, 2047}));
  DigitalIOState lines{};
  EXPECT_TRUE(OM_GetDigitalIO(handle, &lines));
  EXPECT_EQ(std::vector<BOOL>(lines.line, lines.line + 4),
            (std::vector<BOOL>{0, 1, 0, 1}));
  // The repeated 5 is deliberate input: the list must reach the wire in the order given,
  // duplicates included.
  const uint8_t channels[] = {5, 5, 1};
  EXPECT_TRUE(OM_SetChannels(handle, channels, 3));

  auto traffic = Traffic();
  ASSERT_EQ(traffic.size(), 9u);
  std::vector<int> requests;
  for (const auto& r : traffic) requests.push_back(RequestOf(r));
  EXPECT_EQ(requests, (std::vector<int>{0xC0, 0xC2, 0xCF, 0xCF, 0xBE, 0xD0,
                                        0xCB, 0xC4, 0xB9}));
  EXPECT_EQ(ValueOf(traffic[1]), 1);
  EXPECT_EQ(ValueOf(traffic[4]), 0x0009);
  // One byte for the 3, then three 16-bit values, low byte first: 1500 is 0x05DC, 10 is 0x000A and
  // 2047 is 0x07FF.
  EXPECT_EQ(PayloadOf(traffic[6]),
            (std::vector<uint8_t>{0x03, 0xDC, 0x05, 0x0A, 0x00, 0xFF, 0x07}));
  EXPECT_EQ(PayloadOf(traffic[8]), (std::vector<uint8_t>{5, 5, 1}));
}

TEST_F(ConfigurationTest, RefusalsSetTheirCodes) {
  HANDLE handle = OpenConfigured("amplifiers=1");
  std::string text;
  EXPECT_FALSE(OM_SetMode(handle, 4));
  EXPECT_EQ(LastCode(&text), 5);
  EXPECT_EQ(text, "invalid mode");
  // This mode is accepted, and it takes the amplifier out of measure mode, which is what makes the
  // reference call below fail.
  EXPECT_TRUE(OM_SetMode(handle, 2));
  EXPECT_FALSE(OM_SetReference(handle, GroupFlags{{1, 1, 1, 1}}));
  EXPECT_EQ(LastCode(&text), 15);
  EXPECT_EQ(text, "device must be in measure mode to perform this action");
  EXPECT_FALSE(OM_SetDAC(handle, DacSettings{0, 2001, 10, 0}));
  EXPECT_EQ(LastCode(), 11);
  EXPECT_FALSE(OM_SetDigitalOut(handle, 3, 1));
  EXPECT_EQ(LastCode(), 1);
  // An invalid handle gives code 1 from this call, whereas OM_ResetTransfer gives code 2 for it.
  EXPECT_FALSE(OM_EnableSC(INVALID_HANDLE_VALUE, 1));
  EXPECT_EQ(LastCode(), 1);
}

TEST_F(ConfigurationTest, ScalingTableRoundTripAndRouting) {
  HANDLE handle = OpenConfigured("amplifiers=1");
  ScaleTable stored;
  // Every channel gets its own factor and offset, so swapped entries would show. The values are
  // exact in binary, and offset[0] is -0.0f, so the byte comparison below also needs its sign bit
  // to survive.
  for (int i = 0; i < 16; ++i) {
    stored.factor[i] = 1.0f + i;
    stored.offset[i] = -0.25f * i;
  }
  EXPECT_TRUE(OM_SetScale(handle, &stored));
  ScaleTable read{};
  EXPECT_TRUE(OM_GetScale(handle, &read));
  EXPECT_EQ(std::memcmp(&read, &stored, sizeof read), 0);

  uint8_t routing[8] = {0x12, 0x34, 0, 0, 0xFF, 0x00, 0x80, 0x01};
  int32_t command = 3;
  // The arguments are passed by address, the handle too: the second entry points to the handle
  // variable. The same array with a count of 4 is refused and sends nothing, as the four entries
  // of traffic confirm.
  void* arguments[3] = {&command, &handle, routing};
  EXPECT_TRUE(OM_VR(3, arguments, 0, 0));
  EXPECT_FALSE(OM_VR(4, arguments, 0, 0));

  auto traffic = Traffic();
  ASSERT_EQ(traffic.size(), 4u);
  auto store = PayloadOf(traffic[0]);
  // Three leading bytes and 32 floats: 3 + 16 * 4 + 16 * 4 = 131. The first factor, 1.0f, is
  // 0x3F800000 and so appears as 00 00 80 3F right after those three.
  ASSERT_EQ(store.size(), 131u);
  EXPECT_EQ(std::vector<uint8_t>(store.begin(), store.begin() + 7),
            (std::vector<uint8_t>{0xB4, 0, 0, 0, 0, 0x80, 0x3F}));
  EXPECT_EQ(PayloadOf(traffic[1]), (std::vector<uint8_t>{0xB5}));
  EXPECT_EQ(traffic[2].code, 0x220024u);
  // The 38-byte header plus the 32 floats of the table: 38 + 128 = 166.
  EXPECT_EQ(traffic[2].output_size, 166u);
  EXPECT_EQ(RequestOf(traffic[3]), 0xD4);
  EXPECT_EQ(PayloadOf(traffic[3]), std::vector<uint8_t>(routing, routing + 8));
}

TEST_F(ConfigurationTest, UnansweredScaleReadResetsThePipe) {
  HANDLE handle = OpenConfigured("amp1.no_scale_answer=1");
  ScaleTable table, before;
  // A recognisable fill, so that a failed read which still wrote into the caller's table would be
  // noticed.
  std::memset(&table, 0x77, sizeof table);
  before = table;
  EXPECT_FALSE(OM_GetScale(handle, &table));
  EXPECT_EQ(std::memcmp(&table, &before, sizeof table), 0);
  EXPECT_FALSE(OM_GetScale(nullptr, &table));
  auto traffic = Traffic();
  // Request, read and pipe reset all belong to the unanswered call; the call with a null handle
  // adds nothing.
  ASSERT_EQ(traffic.size(), 3u);
  EXPECT_EQ(traffic[1].code, 0x220024u);
  EXPECT_EQ(traffic[2].code, 0x220044u);
  EXPECT_EQ(traffic[2].input, (std::vector<uint8_t>{0x86}));
}

}  // namespace
}  // namespace tervola::public_testing
