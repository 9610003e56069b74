// The routing table, the impedance formula and the two Fourier evaluations,
// on sample blocks with known content.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <vector>

#include "procedures/calibration.h"
#include "procedures/fourier.h"
#include "procedures/impedance.h"

namespace tervola::procedures {
namespace {

using ::testing::ElementsAreArray;

// Checks the arithmetic behind the two measurement procedures without an amplifier. Routing tests
// compare the encoded payload of each electrode with a table; the formula tests turn amplitudes
// into ohms. The Fourier tests fill blocks with sines through FillSine, put large values where the
// evaluation must not look, and expect the known amplitude, offset or factor back. Calibration
// blocks hold 512 scans of 16 interleaved channels.
TEST(ImpedanceRoutingTableTest, MatchesEveryRowOfTheTable) {
  struct Row {
    uint8_t electrode, channel;
    RoutingPayload bytes;
  };
  // The last two bytes carry 0x80, 0x01 in every row, combined by OR with the electrode's own
  // bits. For electrode 13 that is 0x18 | 0x80 = 0x98 and 0x03 | 0x01 = 0x03. Electrodes 17 to 20
  // have no channel of their own and are recorded on 4, 8, 12 and 16.
  const Row rows[] = {
      {1, 1, {0x18, 0x03, 0, 0, 0, 0, 0x80, 0x01}},
      {2, 2, {0x24, 0x03, 0, 0, 0, 0, 0x80, 0x01}},
      {3, 3, {0x01, 0x23, 0, 0, 0, 0, 0x80, 0x01}},
      {4, 4, {0x42, 0x03, 0, 0, 0, 0, 0x80, 0x01}},
      {5, 5, {0, 0, 0x18, 0x03, 0, 0, 0x80, 0x01}},
      {6, 6, {0, 0, 0x24, 0x03, 0, 0, 0x80, 0x01}},
      {7, 7, {0, 0, 0x01, 0x23, 0, 0, 0x80, 0x01}},
      {8, 8, {0, 0, 0x42, 0x03, 0, 0, 0x80, 0x01}},
      {9, 9, {0, 0, 0, 0, 0x18, 0x03, 0x80, 0x01}},
      {10, 10, {0, 0, 0, 0, 0x24, 0x03, 0x80, 0x01}},
      {11, 11, {0, 0, 0, 0, 0x01, 0x23, 0x80, 0x01}},
      {12, 12, {0, 0, 0, 0, 0x42, 0x03, 0x80, 0x01}},
      {13, 13, {0, 0, 0, 0, 0, 0, 0x98, 0x03}},
      {14, 14, {0, 0, 0, 0, 0, 0, 0xA4, 0x03}},
      {15, 15, {0, 0, 0, 0, 0, 0, 0x81, 0x23}},
      {16, 16, {0, 0, 0, 0, 0, 0, 0xC2, 0x03}},
      {17, 4, {0, 0x1D, 0, 0, 0, 0, 0x80, 0x01}},
      {18, 8, {0, 0, 0, 0x1D, 0, 0, 0x80, 0x01}},
      {19, 12, {0, 0, 0, 0, 0, 0x1D, 0x80, 0x01}},
      {20, 16, {0, 0, 0, 0, 0, 0, 0x80, 0x1D}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.electrode));
    EXPECT_EQ(RecordedChannel(row.electrode), row.channel);
    EXPECT_THAT(EncodeRoutingPayload(ImpedanceRoutingWords(row.electrode)),
                ElementsAreArray(row.bytes));
  }
}

// The amplitude that the formula maps to `ohms`.
double AmplitudeFor(double ohms) {
  // The inverse of the formula under test: 5000 ohms give 11510.62 * 15000 / 1015000, about 170.1.
  return 11510.6200654253 * (ohms + 10000.0) / (1000000.0 + ohms + 10000.0);
}

TEST(ImpedanceFormulaTest, FloorsToOneDecimalAndGuardsTheOpenElectrode) {
  // No amplitude means a total of 0 ohms, from which the fixed 10000 is still subtracted.
  EXPECT_EQ(ImpedanceFromAmplitude(0.0), -10000.0);
  EXPECT_DOUBLE_EQ(ImpedanceFromAmplitude(AmplitudeFor(12.34)), 12.3);
  // Rounds down, not towards zero, so -12.34 becomes -12.4.
  EXPECT_DOUBLE_EQ(ImpedanceFromAmplitude(AmplitudeFor(-12.34)), -12.4);
  EXPECT_NEAR(ImpedanceFromAmplitude(AmplitudeFor(5000.0)), 5000.0, 0.1);
  // 1000000 * 100 / (11510.62 - 100) is about 8764, and less 10000 about -1236; the result is not
  // clamped to 0.
  EXPECT_LT(ImpedanceFromAmplitude(100.0), 0.0);  // small, stays negative
  const double inf = std::numeric_limits<double>::infinity();
  // Here the divisor reaches zero, and above it turns negative, so without the guard a larger
  // amplitude would give a negative impedance.
  EXPECT_EQ(ImpedanceFromAmplitude(11510.6200654253), inf);
  EXPECT_EQ(ImpedanceFromAmplitude(11510.63), inf);
  EXPECT_EQ(ImpedanceFromAmplitude(1e9), inf);
}

TEST(FourierTest, AngleStepsAreTheProceduresOwn) {
  // Compared exactly: a step computed in another way may differ in its last bit.
  EXPECT_EQ(BinAngleStep(11), 0.2699806186678728);
  EXPECT_EQ(BinAngleStep(10), 0.2454369260617026);  // nearest to 2 pi 10/256
}

void FillSine(double* samples, size_t count, size_t stride, double amplitude,
              double cycles_per_256, double phase, double offset = 0.0) {
  // With a stride of 16 this fills one channel of interleaved scans and leaves the others as they
  // are.
  for (size_t n = 0; n < count; ++n)
    samples[n * stride] =
        offset +
        amplitude * std::sin(kTwoPi * cycles_per_256 * n / 256.0 + phase);
}

TEST(ImpedanceAmplitudeTest, FindsTheLargestOfTheThreeBinsInTheWindow) {
  for (double cycles : {9.0, 10.0, 11.0}) {
    SCOPED_TRACE(cycles);
    double x[512];
    FillSine(x, 512, 1, 250.0, cycles, 0.3, 40.0);
    // The offset of 40 and the phase drop out because the window of 256 samples holds whole
    // cycles.
    EXPECT_NEAR(GeneratorAmplitude(x), 250.0, 1e-9);
  }
  double x[512];
  FillSine(x, 512, 1, 250.0, 10.0, 0.0);
  // The window is samples 128 to 383; a single one of these values inside it would swamp the sine.
  for (size_t n = 0; n < 128; ++n) x[n] = 1e6;  // outside the window
  for (size_t n = 384; n < 512; ++n) x[n] = -1e6;
  EXPECT_NEAR(GeneratorAmplitude(x), 250.0, 1e-9);
}

class CalibrationMathTest : public ::testing::Test {
 protected:
  std::vector<double> scans = std::vector<double>(512 * 16, 0.0);
  double* channel(size_t i) { return scans.data() + i; }
};

TEST_F(CalibrationMathTest, OffsetsAreMeansOfScans128To511) {
  // One scan of 1e6 in the mean of 384 would shift it by about 2600. The quarter steps are exact
  // in binary, so the results can be compared for equality.
  for (size_t i = 0; i < 16; ++i)
    for (size_t k = 0; k < 512; ++k)
      scans[16 * k + i] = k < 128 ? 1e6 : 0.25 * i - 1.0;
  float offsets[16];
  ComputeOffsets(scans.data(), offsets);
  for (size_t i = 0; i < 16; ++i)
    EXPECT_EQ(offsets[i], static_cast<float>(0.25 * i - 1.0));
}

TEST_F(CalibrationMathTest, FactorsAreRelativeToChannelOneAtBinTen) {
  for (size_t i = 0; i < 16; ++i) {
    // A factor is channel 1's amplitude divided by the channel's own: 100 / 200 = 0.5.
    const double amplitude = i == 3 ? 200.0 : 100.0;  // twice channel 1's
    FillSine(channel(i), 512, 16, amplitude, 10.0, 0.1 * i, 5.0 * i);
  }
  // Factors come from scans 256 to 511, so spoiling the first half of channel 6 must not change
  // its factor.
  for (size_t k = 0; k < 256; ++k) scans[16 * k + 5] = 1e6;  // not evaluated
  float factors[16];
  ASSERT_TRUE(ComputeFactors(scans.data(), factors));
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(factors[i], i == 3 ? 0.5f : 1.0f);
  }
  EXPECT_EQ(factors[0], 1.0f);
}

TEST_F(CalibrationMathTest, AChannelWithoutSignalFailsTheTable) {
  // Two cases: a silent channel 8 would be a zero divisor, and a silent channel 1 leaves no
  // reference for the others.
  for (size_t i = 0; i < 16; ++i)
    FillSine(channel(i), 512, 16, i == 7 ? 0.0 : 100.0, 10.0, 0.0);
  float factors[16];
  EXPECT_FALSE(ComputeFactors(scans.data(), factors));
  for (size_t i = 0; i < 16; ++i)
    FillSine(channel(i), 512, 16, i == 0 ? 0.0 : 100.0, 10.0, 0.0);
  EXPECT_FALSE(ComputeFactors(scans.data(), factors));
}

}  // namespace
}  // namespace tervola::procedures
