// The single-frequency discrete Fourier evaluation that both measurement
// procedures use: 256 samples, one angle step, sums in double precision in
// sample order.
#pragma once

#include <array>
#include <cstddef>

namespace tervola::procedures {

constexpr size_t kFourierWindow = 256;
// 2 pi as the procedures take it.
constexpr double kTwoPi = 6.283185307179586;

// The cosine and sine of the angles n * step, n = 0 to 255, computed once
// per evaluation and shared by every channel it evaluates.
class AngleTable {
 public:
  explicit AngleTable(double step);
  double cosine(size_t n) const { return cosine_[n]; }
  double sine(size_t n) const { return sine_[n]; }

 private:
  std::array<double, kFourierWindow> cosine_;
  std::array<double, kFourierWindow> sine_;
};

// The angle step of bin `bin` of a 256-sample window: (bin / 256) * 2 pi.
double BinAngleStep(int bin);

// sqrt(re^2 + im^2) of the sums over n of cos(n step) x[n * stride] and
// sin(n step) x[n * stride], each product added to its running sum in the
// order n = 0, 1, ..., 255.
double FourierMagnitude(const AngleTable& angles, const double* samples,
                        size_t stride);

}  // namespace tervola::procedures
