// Small spectral measurements for tests of recorded signals.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace tervola::testing {

// Amplitude of the component at `hz` in `x` sampled at `rate`: the single
// bin of a discrete Fourier transform, scaled so that a sine of peak A over
// whole periods gives A.
inline double AmplitudeAt(const std::vector<double>& x, double rate,
                          double hz) {
  double re = 0, im = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double angle = 2 * std::numbers::pi * hz * static_cast<double>(n) / rate;
    re += std::cos(angle) * x[n];
    im += std::sin(angle) * x[n];
  }
  return 2 * std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}

inline double Mean(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v;
  return sum / static_cast<double>(x.size());
}

// Mean power per bin between `low_hz` and `high_hz` (1 Hz bins when `x`
// holds a whole number of seconds).
inline double BandPower(const std::vector<double>& x, double rate,
                        double low_hz, double high_hz) {
  const double step = rate / static_cast<double>(x.size());
  double sum = 0;
  int bins = 0;
  for (double hz = low_hz; hz <= high_hz; hz += step, ++bins) {
    const double a = AmplitudeAt(x, rate, hz);
    sum += a * a;
  }
  return sum / bins;
}

// The impedance that the measurement procedure computes from 512 samples
// of the recorded channel at 512 Hz.
inline double ImpedanceFromSamples(const std::vector<double>& x) {
  double peak = 0;
  for (int j = 9; j <= 11; ++j) {
    double re = 0, im = 0;
    for (int n = 0; n < 256; ++n) {
      const double angle = ((j / 256.0) * 6.283185307179586) * n;
      re += std::cos(angle) * x[128 + n];
      im += std::sin(angle) * x[128 + n];
    }
    peak = std::fmax(peak, std::sqrt(re * re + im * im));
  }
  const double a = peak / 256 * 2;
  return a * 1000000 / (11510.6200654253 - a) - 10000;
}

}  // namespace tervola::testing
