#include "virtual_amplifier/signal_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "amplitude_at.h"

namespace tervola::virtual_amplifier {
namespace {

using testing::AmplitudeAt;
using testing::BandPower;
using testing::Mean;

// `scans` scans of every channel, channel-major.
std::vector<std::vector<double>> Record(SignalModel& model, size_t scans) {
  std::vector<std::vector<double>> channels(kAmplifierChannels);
  std::array<double, kAmplifierChannels> scan;
  for (size_t n = 0; n < scans; ++n) {
    model.NextScan(scan);
    for (unsigned i = 0; i < kAmplifierChannels; ++i)
      channels[i].push_back(scan[i]);
  }
  return channels;
}

TEST(SignalModelTest, SameSeedAndRecordingGiveTheSameSamples) {
  AnalogProperties properties = DefaultAnalogProperties();
  properties.seed = 42;
  SignalModel a(properties, 512, 3), b(properties, 512, 3);
  SignalModel next_recording(properties, 512, 4);
  properties.seed = 43;
  SignalModel other_seed(properties, 512, 3);
  const auto recorded = Record(a, 256);
  EXPECT_EQ(recorded, Record(b, 256));
  EXPECT_NE(recorded, Record(next_recording, 256));
  EXPECT_NE(recorded, Record(other_seed, 256));
}

TEST(SignalModelTest, ElectrodesCarryBackgroundAlphaAndMains) {
  const AnalogProperties properties = DefaultAnalogProperties();
  const double rate = 512;
  SignalModel model(properties, rate, 0);
  const auto recorded = Record(model, 8 * 512);
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    const std::vector<double>& x = recorded[i];
    // Lines well above the background around them.
    EXPECT_GT(AmplitudeAt(x, rate, 10),
              5 * std::sqrt(BandPower(x, rate, 12, 20)))
        << "channel " << i;
    EXPECT_GT(AmplitudeAt(x, rate, 50),
              5 * std::sqrt(BandPower(x, rate, 40, 48)))
        << "channel " << i;
    // 1/f: a decade lower in frequency, ten times the power per bin.
    const double ratio = BandPower(x, rate, 2, 4) / BandPower(x, rate, 20, 40);
    EXPECT_GT(ratio, 3) << "channel " << i;
    EXPECT_LT(ratio, 30) << "channel " << i;
    // A small DC offset, through the channel's gain and offset.
    EXPECT_NEAR(Mean(x), properties.offsets_uv[i], 25) << "channel " << i;
  }
}

TEST(SignalModelTest, WithoutNoiseOnlyThePeriodicPartsRemain) {
  AnalogProperties properties = DefaultAnalogProperties();
  properties.noise = false;
  SignalModel model(properties, 256, 0);
  const auto recorded = Record(model, 512);
  for (unsigned i = 0; i < kAmplifierChannels; ++i)
    for (size_t n = 0; n < 256; ++n)
      ASSERT_NEAR(recorded[i][n], recorded[i][n + 256], 1e-9)
          << "channel " << i << " scan " << n;
}

TEST(SignalModelTest, GeneratorWaveshapes) {
  struct Case {
    uint8_t waveshape;
    double phase;
    double expected;  // for amplitude 100 and offset code 2057 (+10 µV)
  };
  const Case cases[] = {
      {1, 0.25, 110}, {1, 0.75, -90}, {2, 0.0, -90}, {2, 0.5, 110},
      {3, 0.25, 110}, {3, 0.75, -90}, {4, 0.0, -90}, {4, 0.75, 60},
      {5, 0.05, 110}, {5, 0.5, 10},   {0, 0.25, 10},
  };
  for (const Case& c : cases) {
    const GeneratorSettings settings{c.waveshape, 100, 10, 2057};
    EXPECT_NEAR(GeneratorValue(settings, c.phase), c.expected, 1e-9)
        << "waveshape " << int{c.waveshape} << " phase " << c.phase;
  }
}

TEST(SignalModelTest, GeneratorReachesEveryChannelThroughItsGainAndOffset) {
  AnalogProperties properties = DefaultAnalogProperties();
  properties.noise = false;
  const double rate = 256;
  SignalModel model(properties, rate, 0);
  model.Select({InputSource::kGenerator, {3, 1500, 10, 2047}, 0});
  const auto recorded = Record(model, 256);
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    EXPECT_NEAR(AmplitudeAt(recorded[i], rate, 10), 1500 * properties.gains[i],
                1e-6);
    EXPECT_NEAR(Mean(recorded[i]), properties.offsets_uv[i], 1e-6);
  }
}

TEST(SignalModelTest, ImpedanceSetUpGivesTheElectrodesImpedanceBack) {
  AnalogProperties properties = DefaultAnalogProperties();
  properties.impedances_ohm[0] = 1200;
  properties.impedances_ohm[6] = 47000;
  properties.impedances_ohm[16] = 5000;
  properties.impedances_ohm[19] = 0;
  const struct {
    unsigned electrode;
    unsigned channel;
  } cases[] = {{1, 1}, {7, 7}, {17, 4}, {20, 16}};
  for (const auto& c : cases) {
    SignalModel model(properties, 512, 0);
    model.Select({InputSource::kImpedance, {3, 100, 20, 2047}, c.electrode});
    const std::vector<double> x = Record(model, 512)[c.channel - 1];
    EXPECT_NEAR(testing::ImpedanceFromSamples(x),
                properties.impedances_ohm[c.electrode - 1], 30)
        << "electrode " << c.electrode;
  }
}

TEST(SignalModelTest, ImpedanceAmplitudeInvertsTheMeasurementFormula) {
  for (double z : {0.0, 5000.0, 100000.0}) {
    const double a = ImpedanceAmplitude(z, 100);
    EXPECT_NEAR(a * 1e6 / (11510.6200654253 - a) - 10000, z, 1e-6);
    EXPECT_DOUBLE_EQ(ImpedanceAmplitude(z, 50), a / 2);
  }
}

}  // namespace
}  // namespace tervola::virtual_amplifier
