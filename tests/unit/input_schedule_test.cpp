#include "virtual_amplifier/input_schedule.h"

#include <gtest/gtest.h>

namespace tervola::virtual_amplifier {
namespace {

TEST(InputScheduleTest, StepsAndPulsesAtTheirScans) {
  // At 10 scans a second: 1 from scan 20, 0 from 25, 2 from 60; pulses of
  // 4 for 0.2 s every 3 s (scans 30-31, 60-61, ...).
  const auto schedule = ParseInputSchedule("6.0:2, 2.0:1,2.5:0,every:3:0.2:4");
  ASSERT_TRUE(schedule);
  const struct {
    uint64_t scan;
    uint8_t value;
  } cases[] = {{0, 0},  {19, 0}, {20, 1}, {24, 1}, {25, 0},
               {29, 0}, {30, 4}, {31, 4}, {32, 0}, {59, 0},
               {60, 6}, {61, 6}, {62, 2}, {90, 6}, {92, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(schedule->ValueAt(c.scan, 10), c.value) << "scan " << c.scan;
  // A time between two scans shows from the next one.
  EXPECT_EQ(ParseInputSchedule("0.15:3")->ValueAt(1, 10), 0);
  EXPECT_EQ(ParseInputSchedule("0.15:3")->ValueAt(2, 10), 3);
}

TEST(InputScheduleTest, MalformedSettingsAreRefused) {
  for (const char* text :
       {"", "2.0", "2.0:16", "-1:1", "x:1", "2:1:3", "every:1:1:1",
        "every:0:0:1", "every:1:0.1", "2.0:1,,3:0"})
    EXPECT_FALSE(ParseInputSchedule(text)) << text;
}

TEST(InputScheduleTest, LineValuesAreNumbersAsEverySettingWritesThem) {
  // Decimal or 0x hex; a leading zero is no octal, and a sign is refused.
  EXPECT_EQ(ParseInputSchedule("0:010")->ValueAt(0, 10), 10);
  EXPECT_EQ(ParseInputSchedule("0:0xC")->ValueAt(0, 10), 12);
  for (const char* text : {"0:+3", "0:-0", "0:0x10", "every:1:0.1:+4"})
    EXPECT_FALSE(ParseInputSchedule(text)) << text;
}

}  // namespace
}  // namespace tervola::virtual_amplifier
