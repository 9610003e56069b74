/*
 * Checks SignalModel mainly by statistics: a test builds models from AnalogProperties, draws scans
 * into one vector per channel with Record, then compares band powers, amplitudes or means. Apart
 * from the seed test, models that are compared share seed and recording number, so their random
 * parts agree and a difference comes from the properties that were changed. AlphaBand, Correlation
 * and Power serve the alpha test. The last tests select the generator or impedance input before
 * recording, or call GeneratorValue and ImpedanceAmplitude directly.
 */
#include "virtual_amplifier/signal_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "amplitude_at.h"
#include "filter_design.h"
#include "virtual_amplifier/signal_chain.h"

namespace tervola::virtual_amplifier {
namespace {

using testing::AmplitudeAt;
using testing::BandPower;
using testing::Mean;

// `scans` scans of every channel, channel-major.
std::vector<std::vector<double>> Record(SignalModel& model, size_t scans) {
  // Drawing scans moves the model forward, so a second call on the same model would continue its
  // recording. For that reason the tests call this once per model and keep the result.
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
  // Built before the seed changes, so it differs from `a` only in the recording number, as
  // `other_seed` differs only in the seed.
  SignalModel next_recording(properties, 512, 4);
  properties.seed = 43;
  SignalModel other_seed(properties, 512, 3);
  const auto recorded = Record(a, 256);
  EXPECT_EQ(recorded, Record(b, 256));
  EXPECT_NE(recorded, Record(next_recording, 256));
  EXPECT_NE(recorded, Record(other_seed, 256));
}

// Channels of the default montage.
constexpr unsigned kFp1 = 0, kFp2 = 1, kF3 = 3, kC3 = 7, kP3 = 11, kP4 = 12,
                   kO1 = 14, kO2 = 15;

// Bursts and drift are switched on so that the optional parts are covered too. The samples must
// match exactly, which holds only if leaving channels out does not shift the random draws of those
// that are kept.
TEST(SignalModelTest, AChannelDoesNotDependOnWhichOthersAreMade) {
  AnalogProperties properties = DefaultAnalogProperties();
  properties.muscle_bursts_per_minute = 10;
  properties.drift_uv = 20;
  SignalModel all(properties, 512, 2), some(properties, 512, 2);
  // Channel numbers count from 1 and the block follows the order of this list, so each pair holds
  // channel 15 (recorded[14]) and then channel 3 (recorded[2]).
  const uint8_t channels[] = {15, 3};
  some.SetChannels(channels);
  std::vector<double> block(2 * 300);
  // 100 scans of two channels fill 200 values, which is where the second piece begins.
  some.Generate(100, block.data());
  some.Generate(200, block.data() + 200);  // in any pieces
  const auto recorded = Record(all, 300);
  for (size_t n = 0; n < 300; ++n) {
    ASSERT_EQ(block[2 * n], recorded[14][n]) << "scan " << n;
    ASSERT_EQ(block[2 * n + 1], recorded[2][n]) << "scan " << n;
  }
}

TEST(SignalModelTest, ElectrodesCarryBackgroundMainsAndAlphaAtTheBack) {
  const AnalogProperties properties = DefaultAnalogProperties();
  const double rate = 512;
  SignalModel model(properties, rate, 0);
  const auto recorded = Record(model, 8 * 512);
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    const std::vector<double>& x = recorded[i];
    // The band from 40 to 48 Hz stops short of the mains line, so it measures the background
    // alone. BandPower is a power, hence the root before it is compared with an amplitude.
    EXPECT_GT(AmplitudeAt(x, rate, 50),
              5 * std::sqrt(BandPower(x, rate, 40, 48)))
        << "channel " << i;
    // 1/f: a decade lower in frequency, ten times the power per bin (the
    // blinks add to the low band at the front).
    const double ratio = BandPower(x, rate, 2, 4) / BandPower(x, rate, 20, 40);
    // The expected ratio of 10 is bracketed by about a factor of three either way. Channels 0 to 3
    // get a looser upper bound because blinks raise their 2 to 4 Hz band.
    EXPECT_GT(ratio, 3) << "channel " << i;
    EXPECT_LT(ratio, i <= kF3 ? 300 : 30) << "channel " << i;
    // A small DC offset, through the channel's gain and offset.
    EXPECT_NEAR(Mean(x), properties.offsets_uv[i], 25) << "channel " << i;
  }
  for (unsigned i : {kP3, kP4, kO1, kO2})
    EXPECT_GT(AmplitudeAt(recorded[i], rate, 10),
              3 * std::sqrt(BandPower(recorded[i], rate, 13, 20)))
        << "channel " << i;
}

// The samples of `x` band-passed to 8 to 12 Hz, the first second left out.
std::vector<double> AlphaBand(const std::vector<double>& x, double rate) {
  const auto bandpass = filter_designer::DesignBandpass(8, 12, 3, rate);
  BiquadCascade cascade;
  cascade.Load(*bandpass);
  std::vector<double> band;
  for (size_t n = 0; n < x.size(); ++n) {
    const double y = cascade.Process(x[n]);
    // Drops the filter's settling time, which would otherwise count as alpha. At 256 Hz samples 0
    // to 255 go, so 60 seconds leave 59.
    if (n >= rate) band.push_back(y);
  }
  return band;
}

// Pearson correlation: means and amplitudes cancel out, so it tells whether two channels move
// together, not how strong they are. `b` must be at least as long as `a`, and neither may be
// constant, since 0/0 gives NaN and fails every comparison.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double ma = Mean(a), mb = Mean(b);
  double ab = 0, aa = 0, bb = 0;
  for (size_t n = 0; n < a.size(); ++n) {
    ab += (a[n] - ma) * (b[n] - mb);
    aa += (a[n] - ma) * (a[n] - ma);
    bb += (b[n] - mb) * (b[n] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

// The variance: the mean is taken off first so that a DC offset does not count as power. `x` must
// not be empty.
double Power(const std::vector<double>& x) {
  const double m = Mean(x);
  double sum = 0;
  for (double v : x) sum += (v - m) * (v - m);
  return sum / static_cast<double>(x.size());
}

TEST(SignalModelTest, AlphaIsStrongestAtTheBackAndCoherentBetweenNeighbours) {
  const double rate = 256;
  SignalModel model(DefaultAnalogProperties(), rate, 0);
  const auto recorded = Record(model, 60 * 256);
  std::vector<std::vector<double>> alpha;
  for (const auto& x : recorded) alpha.push_back(AlphaBand(x, rate));
  for (unsigned back : {kO1, kO2})
    for (unsigned front : {kFp1, kFp2})
      EXPECT_GT(Power(alpha[back]), 4 * Power(alpha[front]));
  // Neighbours at the back share their sources; far-apart channels less.
  const double neighbours = Correlation(alpha[kO1], alpha[kO2]);
  const double beside = Correlation(alpha[kP3], alpha[kO1]);
  // Fp1 and O2 lie at opposite ends of the head. Their correlation has to fall clearly below that
  // of O1 and O2, so one source common to all channels would not pass.
  const double distant = Correlation(alpha[kFp1], alpha[kO2]);
  EXPECT_GT(neighbours, 0.5);
  EXPECT_GT(beside, 0.5);
  EXPECT_LT(distant, neighbours - 0.2);
  // Waxing and waning: the alpha power of one-second pieces varies.
  std::vector<double> pieces;
  // Steps through whole seconds of 256 samples and ignores an incomplete one at the end. The
  // braces in the call build a temporary vector from the two iterators.
  for (size_t at = 0; at + 256 <= alpha[kO1].size(); at += 256)
    pieces.push_back(
        Power({alpha[kO1].begin() + at, alpha[kO1].begin() + at + 256}));
  // Four times the power is twice the amplitude between the strongest and the weakest second.
  EXPECT_GT(*std::max_element(pieces.begin(), pieces.end()),
            4 * *std::min_element(pieces.begin(), pieces.end()));
}

TEST(SignalModelTest, BlinksShowAtTheFrontAndNotAtTheBack) {
  const double rate = 256;
  AnalogProperties blinking = DefaultAnalogProperties();
  blinking.blinks_per_minute = 20;
  // Copied from `blinking`, so the blink rate is the only difference and both models share the
  // same background. At 20 a minute, 30 seconds hold about ten blinks.
  AnalogProperties still = blinking;
  still.blinks_per_minute = 0;
  SignalModel with(blinking, rate, 0), without(still, rate, 0);
  const auto a = Record(with, 30 * 256), b = Record(without, 30 * 256);
  for (unsigned front : {kFp1, kFp2})
    EXPECT_GT(BandPower(a[front], rate, 0.5, 3),
              3 * BandPower(b[front], rate, 0.5, 3));
  for (unsigned back : {kC3, kO1, kO2})
    EXPECT_LT(BandPower(a[back], rate, 0.5, 3),
              1.2 * BandPower(b[back], rate, 0.5, 3));
}

TEST(SignalModelTest, MuscleBurstsAtTheTemplesAndDriftWhenAskedFor) {
  constexpr unsigned kT7 = 6;
  // Half the rate is 128 Hz, so the muscle band of 60 to 120 Hz still fits below it while leaving
  // out the 50 Hz mains.
  const double rate = 256;
  AnalogProperties plain = DefaultAnalogProperties();
  AnalogProperties busy = plain;
  busy.muscle_bursts_per_minute = 20;
  busy.drift_uv = 40;
  SignalModel with(busy, rate, 0), without(plain, rate, 0);
  const auto a = Record(with, 30 * 256), b = Record(without, 30 * 256);
  EXPECT_GT(BandPower(a[kT7], rate, 60, 120),
            3 * BandPower(b[kT7], rate, 60, 120));
  EXPECT_LT(BandPower(a[kO1], rate, 60, 120),
            1.2 * BandPower(b[kO1], rate, 60, 120));
  // Drift is sought below 0.3 Hz. The 30 seconds recorded hold one and a half cycles at 0.05 Hz,
  // so a much shorter recording could not show it.
  for (unsigned i : {kC3, kO1})
    EXPECT_GT(BandPower(a[i], rate, 0.05, 0.3),
              3 * BandPower(b[i], rate, 0.05, 0.3));
}

TEST(SignalModelTest, APoorElectrodeShowsMoreMainsAndNoiseAndAnOpenOneRails) {
  const double rate = 512;
  AnalogProperties properties = DefaultAnalogProperties();
  // Set before `poor` is copied, so the two models differ only at C3 and O1.
  properties.impedances_ohm[kC3] = 5000;
  properties.impedances_ohm[kC3 + 1] = 5000;  // C4, its twin
  AnalogProperties poor = properties;
  poor.impedances_ohm[kC3] = 100000;
  poor.impedances_ohm[kO1] = 2e6;  // open
  SignalModel good_model(properties, rate, 0), poor_model(poor, rate, 0);
  const auto good = Record(good_model, 4 * 512);
  const auto bad = Record(poor_model, 4 * 512);
  EXPECT_GT(AmplitudeAt(bad[kC3], rate, 50),
            5 * AmplitudeAt(good[kC3], rate, 50));
  // Electrode noise, white, above the background's own high band.
  EXPECT_GT(BandPower(bad[kC3], rate, 150, 250),
            2 * BandPower(good[kC3], rate, 150, 250));
  // Exact equality: a changed impedance on one electrode must not disturb the random sequence of
  // another.
  EXPECT_EQ(bad[kC3 + 1], good[kC3 + 1]);  // the others as they were
  for (double v : bad[kO1]) ASSERT_EQ(v, kRailUv);
}

// With noise off the signal must repeat after one second, 256 scans. That requires each remaining
// component to complete a whole number of cycles per second, as 50 Hz mains does. The tolerance
// covers rounding in the phase.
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
  // Code 2047 is zero offset, so 2057 adds 10 and the extremes are 10 + 100 = 110 and 10 - 100 =
  // -90. Waveshape 4 rises linearly: -90 + 200 * 0.75 = 60. Waveshape 5 is back at the offset by
  // mid-cycle, and waveshape 0 gives the offset alone.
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
  // Offset code 2047 adds nothing, so the mean is the channel's own offset. One second holds ten
  // whole cycles of 10 Hz, which average to zero and allow the tight tolerances below.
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
  // Both numbers count from 1, whereas impedances_ohm counts from 0: electrode 17 is entry 16.
  // Electrodes 17 and 20 have no channel of the same number here and are read on channels 4 and
  // 16.
  const struct {
    unsigned electrode;
    unsigned channel;
  } cases[] = {{1, 1}, {7, 7}, {17, 4}, {20, 16}};
  for (const auto& c : cases) {
    SignalModel model(properties, 512, 0);
    model.Select({InputSource::kImpedance, {3, 100, 20, 2047}, c.electrode});
    // Copies the channel out, because the vector that Record returns is gone at the end of this
    // statement and a reference into it would dangle.
    const std::vector<double> x = Record(model, 512)[c.channel - 1];
    EXPECT_NEAR(testing::ImpedanceFromSamples(x),
                properties.impedances_ohm[c.electrode - 1], 30)
        << "electrode " << c.electrode;
  }
}

TEST(SignalModelTest, ImpedanceAmplitudeInvertsTheMeasurementFormula) {
  for (double z : {0.0, 5000.0, 100000.0}) {
    const double a = ImpedanceAmplitude(z, 100);
    // The measurement formula turns an amplitude back into ohms. For z = 0 the amplitude is
    // 11510.62 / 101, about 113.97, and for 5000 about 170.11.
    EXPECT_NEAR(a * 1e6 / (11510.6200654253 - a) - 10000, z, 1e-6);
    // The second argument scales the result linearly, so half of it gives half the amplitude.
    EXPECT_DOUBLE_EQ(ImpedanceAmplitude(z, 50), a / 2);
  }
}

}  // namespace
}  // namespace tervola::virtual_amplifier
