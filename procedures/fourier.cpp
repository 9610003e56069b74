/*
 * Correlates 256 strided samples with a cosine and a sine of one angle step, using tables computed
 * beforehand.
 */
#include "procedures/fourier.h"

#include <cmath>

namespace tervola::procedures {

AngleTable::AngleTable(double step) {
  for (size_t n = 0; n < kFourierWindow; ++n) {
    const double angle = step * static_cast<double>(n);
    cosine_[n] = std::cos(angle);
    sine_[n] = std::sin(angle);
  }
}

double BinAngleStep(int bin) {
  return (static_cast<double>(bin) / static_cast<double>(kFourierWindow)) *
         kTwoPi;
}

double FourierMagnitude(const AngleTable& angles, const double* samples,
                        size_t stride) {
  double re = 0.0;
  double im = 0.0;
  for (size_t n = 0; n < kFourierWindow; ++n) {
    const double x = samples[n * stride];
    re += angles.cosine(n) * x;
    im += angles.sine(n) * x;
  }
  // The result is not normalised: a sine of amplitude A exactly on bin 10 gives 128 A.
  return std::sqrt(re * re + im * im);
}

}  // namespace tervola::procedures
