// tervola calibrate, run in this process so that the amplifier's scaling
// table can be read back through the library afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tervola.h"
#include "tool_run.h"

namespace tervola::tool {
namespace {

// The table as the tool printed it: "channel factor offset" rows.
ScaleTable PrintedTable(const std::string& out) {
  ScaleTable table{};
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // the heading
  for (int channel = 0; channel < 16; ++channel) {
    int number = 0;
    lines >> number >> table.factor[channel] >> table.offset[channel];
    EXPECT_EQ(number, channel + 1);
  }
  return table;
}

ScaleTable StoredTable() {
  HANDLE amplifier = OM_OpenDevice(1);
  EXPECT_NE(amplifier, nullptr);
  ScaleTable table{};
  EXPECT_TRUE(OM_GetScale(amplifier, &table));
  OM_CloseDevice(&amplifier);
  return table;
}

class CalibrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERVOLA_VIRTUAL", "timescale=0.01;clock=virtual", 1);
  }
};

TEST_F(CalibrateTest, StoreLeavesTheFoundTableInTheAmplifier) {
  ToolRun run = RunInProcess({"calibrate", "--store"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("stored in TV16-00000001"), std::string::npos)
      << run.err;
  const ScaleTable printed = PrintedTable(run.out);
  const ScaleTable stored = StoredTable();
  bool some_factor_differs_from_one = false;
  for (int channel = 0; channel < 16; ++channel) {
    EXPECT_NEAR(stored.factor[channel], printed.factor[channel], 1e-6);
    EXPECT_NEAR(stored.offset[channel], printed.offset[channel], 1e-4);
    some_factor_differs_from_one |= stored.factor[channel] != 1.0f;
  }
  // The virtual amplifier's channels differ in gain; an identity table
  // would mean nothing was stored.
  EXPECT_TRUE(some_factor_differs_from_one);
  EXPECT_EQ(stored.factor[0], 1.0f);
}

// Stores a table of the test's own, which no calibration would find.
ScaleTable StoreOwnTable() {
  ScaleTable own{};
  for (int channel = 0; channel < 16; ++channel) {
    own.factor[channel] = 2.0f + channel;
    own.offset[channel] = -1.5f * channel;
  }
  HANDLE amplifier = OM_OpenDevice(1);
  EXPECT_NE(amplifier, nullptr);
  EXPECT_TRUE(OM_SetScale(amplifier, &own));
  OM_CloseDevice(&amplifier);
  return own;
}

void ExpectSameTable(const ScaleTable& found, const ScaleTable& expected) {
  for (int channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(found.factor[channel], expected.factor[channel]);
    EXPECT_EQ(found.offset[channel], expected.offset[channel]);
  }
}

TEST_F(CalibrateTest, WithoutStoreTheAmplifierKeepsItsTable) {
  const ScaleTable own = StoreOwnTable();
  ToolRun run = RunInProcess({"calibrate"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("not stored"), std::string::npos) << run.err;
  ExpectSameTable(StoredTable(), own);
}

// A calibration that fails once it has stored the identity table (setting
// its sampling rate fails): without --store the amplifier gets its own
// table back, with --store the tool says that it holds the identity table.
TEST_F(CalibrateTest, AFailedCalibrationSaysWhichTableIsLeft) {
  setenv("TERVOLA_VIRTUAL", "timescale=0.01;clock=virtual;amp1.fail=0xB6", 1);
  const ScaleTable own = StoreOwnTable();
  ToolRun run = RunInProcess({"calibrate"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("TV16-00000001 keeps its previous scaling table"),
            std::string::npos)
      << run.err;
  ExpectSameTable(StoredTable(), own);

  run = RunInProcess({"calibrate", "--store"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("TV16-00000001 is left with the identity scaling"),
            std::string::npos)
      << run.err;
}

// With the controller command failing, the table can be neither read nor
// stored: the tool claims neither.
TEST_F(CalibrateTest, AnUnreadableTableIsNotClaimed) {
  setenv("TERVOLA_VIRTUAL", "timescale=0.01;clock=virtual;amp1.fail=0xBA", 1);
  ToolRun run = RunInProcess({"calibrate"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("reading the amplifier's scaling table failed"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("identity"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("holds now is unknown"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tervola::tool
