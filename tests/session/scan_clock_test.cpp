// The fit of scan index to host time that every sink of a session shares.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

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

// Two amplifiers' reads of 256 scans every 1.25 ms of host time (an
// amplifier second in 10 ms), arriving as a busy host delivers them: a
// little late always, and in a busy stretch of 0.2 s every 0.7 s each
// reader up to 3 ms late, read after read; with a slow wander of one
// against the other (which is served first) besides. Returns the first
// verdict of out of step, if any.
std::optional<Drift> FirstVerdictOver(double ppm, double seconds) {
  std::mt19937 random(27);
  std::exponential_distribution<double> little(1 / 20e-6);
  std::uniform_real_distribution<double> busy(0, 3e-3);
  const double period = 1.25e-3, start = 5000, stretch = 0.7;
  std::vector<double> lateness[2];
  for (auto& reader : lateness)
    for (double t = 0; t < seconds + stretch; t += stretch)
      reader.push_back(busy(random));
  auto late = [&](int reader, double t) {
    const double in_stretch = std::fmod(t, stretch);
    const auto stretch_index = static_cast<size_t>(t / stretch);
    return little(random) +
           (in_stretch < 0.2 ? lateness[reader][stretch_index] : 0);
  };
  StepMeter meter;
  for (uint64_t n = 1; static_cast<double>(n) * period < seconds; ++n) {
    const double t = static_cast<double>(n) * period;
    const double wander = 40e-6 * std::sin(t / 3 * 2 * M_PI);
    meter.Add(n * 256, start + t + late(0, t),
              start + t / (1 + ppm * 1e-6) + late(1, t) + wander);
    const std::optional<Drift> drift = meter.Measure();
    if (drift && OutOfStep(*drift, 256)) return drift;
  }
  return std::nullopt;
}

TEST(StepMeterTest, AmplifiersInStepStayInStepThroughBurstsOfLateArrivals) {
  for (double ppm : {0.0, 5.0, -5.0}) {
    const std::optional<Drift> drift = FirstVerdictOver(ppm, 120);
    EXPECT_FALSE(drift) << ppm << " ppm judged as " << drift->ppm << " +- "
                        << drift->ppm_uncertainty;
  }
}

TEST(StepMeterTest, AClockOfItsOwnIsNamedWithItsDrift) {
  for (double ppm : {50.0, -50.0, 200.0}) {
    const std::optional<Drift> drift = FirstVerdictOver(ppm, 60);
    ASSERT_TRUE(drift) << ppm;
    EXPECT_NEAR(drift->ppm, ppm, 5);
  }
}

}  // namespace
}  // namespace tervola::session
