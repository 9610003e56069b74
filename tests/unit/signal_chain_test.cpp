/*
 * Feeds known front-end values through the signal chain and its filter cascade and compares the
 * results with values worked out by hand or with the input's own amplitudes. The chain is
 * configured first and then processes one scan at a time, with filter state carried between calls.
 * The tests cover the layout of a scan, the reading of coefficient sets, a designed notch on the
 * modelled signal, and when filter state is kept or cleared.
 */
#include "signal_chain.h"

#include <gtest/gtest.h>

#include <vector>

#include "amplitude_at.h"
#include "filter_design.h"

namespace tervola::virtual_amplifier {
namespace {

std::array<double, kAmplifierChannels> Ramp() {
  std::array<double, kAmplifierChannels> values;
  // Channel n carries 10 * n, so a value taken from the wrong channel is visible in the result.
  for (unsigned i = 0; i < kAmplifierChannels; ++i) values[i] = 10.0 * (i + 1);
  return values;
}

TEST(SignalChainTest, ScanLayoutDerivationAndScaling) {
  ChainSettings settings;
  // The list holds channel numbers counted from 1, while the per-channel settings are indexed from
  // 0. Order and repeats carry over to the scan, and entry 0 still takes up a value, which is 0.
  settings.channels = {2, 0, 5, 2, 16};
  settings.bipolar_partners[1] = 7;  // channel 2 - channel 7
  settings.bipolar_partners[4] = 5;  // channel 5 - itself
  settings.scale_factors[1] = 2.0f;  // channel 2: value * 2 + 3
  settings.scale_offsets[1] = 3.0f;
  settings.scale_offsets[15] = -1.5f;
  settings.trigger_line = true;
  SignalChain chain;
  chain.Configure(settings);
  ASSERT_EQ(chain.values_per_scan(), 6u);
  // Filled with a value no result has, so that one left unwritten is noticed.
  std::vector<float> scan(6, -99.0f);
  // Channel 2 gives -50 * 2 + 3 = -97, scaled after the subtraction. Of the digital byte 0xFA only
  // the low four bits reach the trigger value, 0x0A.
  chain.Process(Ramp(), 0xFA, scan.data());
  EXPECT_EQ(scan, (std::vector<float>{(20 - 70) * 2 + 3, 0, 0,
                                      (20 - 70) * 2 + 3, 160 - 1.5f, 0x0A}));

  settings.trigger_line = false;
  chain.Configure(settings);
  EXPECT_EQ(chain.values_per_scan(), 5u);
}

TEST(SignalChainTest, CoefficientSetsAsUploaded) {
  std::vector<double> unit(18, 0.0);
  unit[0] = 1.0;
  std::vector<double> half_in_second_section(18, 0.0);
  // Index 5 is the first coefficient of the second section. The first section is all zeros and
  // must pass its input on, or the response would be 0 instead of 0.5.
  half_in_second_section[5] = 0.5;
  // y[n] = x[n] + 0.5 y[n-1]
  const std::vector<double> feedback{1.0, 0.0, 0.0, -0.5, 0.0};
  const struct {
    std::vector<double> coefficients;
    std::vector<double> step_response;
  } cases[] = {
      {unit, {1, 1, 1}},
      {{}, {1, 1, 1}},
      {std::vector<double>(18, 0.0), {1, 1, 1}},
      {half_in_second_section, {0.5, 0.5, 0.5}},
      {feedback, {1, 1.5, 1.75}},
  };
  for (const auto& c : cases) {
    // A new cascade for each case, so no state carries over. The responses are exact in binary,
    // which allows comparing without a tolerance.
    BiquadCascade cascade;
    cascade.Load(c.coefficients);
    std::vector<double> response;
    for (int n = 0; n < 3; ++n) response.push_back(cascade.Process(1.0));
    EXPECT_EQ(response, c.step_response);
  }
}

TEST(SignalChainTest, NotchRemovesMainsAndKeepsAlpha) {
  const double rate = 512;
  const auto notch = filter_designer::DesignNotch(50, 10, rate);
  ASSERT_TRUE(notch);
  ChainSettings settings;
  settings.channels = {3};
  settings.notch[2].assign(notch->coefficients.begin(),
                           notch->coefficients.end());
  SignalChain chain;
  chain.Configure(settings);

  AnalogProperties properties = DefaultAnalogProperties();
  properties.noise = false;
  SignalModel model(properties, rate, 0);
  std::vector<double> in, out;
  std::array<double, kAmplifierChannels> front_end;
  for (int n = 0; n < 3 * 512; ++n) {
    model.NextScan(front_end);
    float value;
    chain.Process(front_end, 0, &value);
    // Two of the three seconds remain, whole numbers of cycles at both 50 and 10 Hz.
    if (n < 512) continue;  // let the filter settle
    in.push_back(front_end[2]);
    out.push_back(value);
  }
  const double mains_in = testing::AmplitudeAt(in, rate, 50);
  // Without mains in the input, the limit below would prove nothing.
  ASSERT_GT(mains_in, 3);
  EXPECT_LT(testing::AmplitudeAt(out, rate, 50), 0.01 * mains_in);
  EXPECT_NEAR(testing::AmplitudeAt(out, rate, 10),
              testing::AmplitudeAt(in, rate, 10),
              0.05 * testing::AmplitudeAt(in, rate, 10));
}

TEST(SignalChainTest, ResetClearsFilterStateAndNewCoefficientsStartClean) {
  ChainSettings settings;
  settings.channels = {1};
  settings.bandpass[0] = {1.0, 0.0, 0.0, -0.5, 0.0};
  SignalChain chain;
  chain.Configure(settings);
  float value;
  auto input = Ramp();
  chain.Process(input, 0, &value);
  chain.Process(input, 0, &value);
  // With an input of 10, the outputs run 10, then 10 + 0.5 * 10 = 15, then 10 + 0.5 * 15 = 17.5.
  // After Reset the series starts again at 10.
  EXPECT_FLOAT_EQ(value, 15.0f);
  chain.Configure(settings);  // unchanged coefficients keep their state
  chain.Process(input, 0, &value);
  EXPECT_FLOAT_EQ(value, 17.5f);
  chain.Reset();
  chain.Process(input, 0, &value);
  EXPECT_FLOAT_EQ(value, 10.0f);
}

}  // namespace
}  // namespace tervola::virtual_amplifier
