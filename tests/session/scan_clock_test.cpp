// The fit of scan index to host time that every sink of a session shares.
#include <gtest/gtest.h>

#include <cmath>

#include "session/session.h"

namespace tervola::session {
namespace {

TEST(ScanClockTest, CountsOnTheNominalRateUntilTwoPoints) {
  ScanClock clock(500);
  clock.Add(1000, 20.0);
  EXPECT_DOUBLE_EQ(clock.rate(), 500);
  EXPECT_DOUBLE_EQ(clock.TimeOf(1500), 21.0);
  EXPECT_DOUBLE_EQ(clock.ScanAt(19.0), 500);
}

TEST(ScanClockTest, FitsTheLineThroughJitteredArrivalsAcrossAGap) {
  // 512 Hz measured as 511.9, blocks of 64 scans arriving up to 4 ms late
  // in a repeating pattern, with 640 scans lost in the middle (their place
  // kept in the count).
  const double rate = 511.9, start = 100.0;
  const double late[] = {0.004, 0.0, 0.002, 0.001};
  ScanClock clock(512);
  for (uint64_t block = 0; block < 400; ++block) {
    const uint64_t end = (block + 1) * 64 + (block >= 200 ? 640 : 0);
    clock.Add(end, start + static_cast<double>(end) / rate + late[block % 4]);
  }
  // Within a thousandth of a scan per second and 20 µs, where the nominal
  // rate or a fit that ignored the gap would be off by far more.
  EXPECT_NEAR(clock.rate(), rate, 1e-3);
  const double mean_late = (0.004 + 0.0 + 0.002 + 0.001) / 4;
  EXPECT_NEAR(clock.TimeOf(0), start + mean_late, 2e-5);
  EXPECT_NEAR(clock.ScanAt(start + mean_late + 10), 10 * rate, 0.02);
}

TEST(ScanClockTest, KeepsItsPrecisionAfterADay) {
  // A day at 38400 Hz on a host clock that has run for a year.
  const double start = 3.15e7;
  ScanClock clock(38400);
  const uint64_t first = 38400ull * 86400;
  for (uint64_t i = 0; i < 1000; ++i) {
    const uint64_t scan = first + i * 512;
    clock.Add(scan, start + static_cast<double>(scan) / 38400);
  }
  EXPECT_NEAR(clock.TimeOf(first + 512 * 500),
              start + static_cast<double>(first + 512 * 500) / 38400, 1e-6);
  EXPECT_NEAR(clock.rate(), 38400, 1e-3);
}

TEST(ScanClockTest, FallsBackToTheNominalRateWhereNoLineFits) {
  ScanClock clock(256);
  clock.Add(64, 5.0);
  clock.Add(64, 5.5);  // one index twice
  EXPECT_DOUBLE_EQ(clock.rate(), 256);
  clock.Reset(128);
  EXPECT_EQ(clock.points(), 0u);
  EXPECT_DOUBLE_EQ(clock.rate(), 128);
}

}  // namespace
}  // namespace tervola::session
