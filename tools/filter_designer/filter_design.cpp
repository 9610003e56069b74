#include "filter_design.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace tervola::filter_designer {
namespace {

using protocol::convention::kSectionCount;
using protocol::convention::Section;

enum class Side { kLowPass, kHighPass };

// The bilinear transform maps analog frequency tan(pi f / fs) (with s
// normalised so that s = (1 - z^-1) / (1 + z^-1)) to digital frequency f.
double Prewarped(double frequency_hz, double rate_hz) {
  return std::tan(std::numbers::pi * frequency_hz / rate_hz);
}

// 1 / (s^2 / w^2 + q s / w + 1) or its high-pass mirror, transformed.
Section SecondOrder(Side side, double w, double q) {
  const double norm = 1.0 / (1.0 + q * w + w * w);
  Section s;
  if (side == Side::kLowPass) {
    s.b0 = w * w * norm;
    s.b1 = 2.0 * s.b0;
    s.b2 = s.b0;
  } else {
    s.b0 = norm;
    s.b1 = -2.0 * norm;
    s.b2 = norm;
  }
  s.a1 = 2.0 * (w * w - 1.0) * norm;
  s.a2 = (1.0 - q * w + w * w) * norm;
  return s;
}

// 1 / (s / w + 1) or its high-pass mirror, transformed: b2 = a2 = 0.
Section FirstOrder(Side side, double w) {
  const double norm = 1.0 / (1.0 + w);
  Section s;
  s.b0 = side == Side::kLowPass ? w * norm : norm;
  s.b1 = side == Side::kLowPass ? w * norm : -norm;
  s.a1 = (w - 1.0) * norm;
  return s;
}

// The product of two first-order sections, as one second-order section.
Section Combined(const Section& x, const Section& y) {
  return {x.b0 * y.b0, x.b0 * y.b1 + x.b1 * y.b0, x.b1 * y.b1, x.a1 + y.a1,
          x.a1 * y.a1};
}

// Adds the sections of a Butterworth filter of `order` at prewarped
// frequency `w`: one second-order section per conjugate pole pair, and for
// an odd order the real pole's first-order section to `first_order`.
void AddButterworth(Side side, int order, double w,
                    std::vector<Section>& second_order,
                    std::vector<Section>& first_order) {
  for (int k = 1; k <= order / 2; ++k) {
    // Poles of the normalised prototype at angles pi (2k + n - 1) / (2n).
    const double q =
        2.0 * std::sin(std::numbers::pi * (2 * k - 1) / (2.0 * order));
    second_order.push_back(SecondOrder(side, w, q));
  }
  if (order % 2 == 1) first_order.push_back(FirstOrder(side, w));
}

bool ValidCutoff(double frequency_hz, double rate_hz) {
  return frequency_hz >= 0 && frequency_hz < rate_hz / 2;
}

}  // namespace

std::optional<Coefficients> DesignBandpass(double lower_hz, double upper_hz,
                                           int order, double rate_hz) {
  if (order < 1 || order > 3 || rate_hz <= 0 ||
      !ValidCutoff(lower_hz, rate_hz) || !ValidCutoff(upper_hz, rate_hz))
    return std::nullopt;
  std::vector<Section> sections, first_order;
  if (lower_hz > 0)
    AddButterworth(Side::kHighPass, order, Prewarped(lower_hz, rate_hz),
                   sections, first_order);
  if (upper_hz > 0)
    AddButterworth(Side::kLowPass, order, Prewarped(upper_hz, rate_hz),
                   sections, first_order);
  if (first_order.size() == 2)
    sections.push_back(Combined(first_order[0], first_order[1]));
  else if (first_order.size() == 1)
    sections.push_back(first_order[0]);

  Coefficients coefficients{};
  for (size_t i = 0; i < sections.size(); ++i)
    protocol::convention::StoreSection(coefficients, i, sections[i]);
  static_assert(kSectionCount >= 3, "two sides of order 3 need 3 sections");
  return coefficients;
}

std::optional<Notch> DesignNotch(double centre_hz, double width_hz,
                                 double rate_hz) {
  if (rate_hz <= 0 || width_hz <= 0 || centre_hz - width_hz / 2 <= 0 ||
      centre_hz + width_hz / 2 >= rate_hz / 2)
    return std::nullopt;
  // Analog notch (s^2 + w0^2) / (s^2 + b s + w0^2): -3 dB where
  // |w^2 - w0^2| = b w, so the edges' product is w0^2.
  const double w0 = Prewarped(centre_hz, rate_hz);
  const double b = Prewarped(centre_hz + width_hz / 2, rate_hz) -
                   Prewarped(centre_hz - width_hz / 2, rate_hz);
  const double root = std::sqrt(b * b + 4.0 * w0 * w0);
  const double lower_edge = (root - b) / 2.0;
  const double upper_edge = (root + b) / 2.0;

  const double norm = 1.0 / (1.0 + b + w0 * w0);
  Section s;
  s.b0 = (1.0 + w0 * w0) * norm;
  s.b1 = 2.0 * (w0 * w0 - 1.0) * norm;
  s.b2 = s.b0;
  s.a1 = s.b1;
  s.a2 = (1.0 - b + w0 * w0) * norm;

  Notch notch{};
  protocol::convention::StoreSection(notch.coefficients, 0, s);
  notch.lower_edge_hz = rate_hz / std::numbers::pi * std::atan(lower_edge);
  notch.upper_edge_hz = rate_hz / std::numbers::pi * std::atan(upper_edge);
  return notch;
}

std::complex<double> FrequencyResponse(const Coefficients& coefficients,
                                       double frequency_hz, double rate_hz) {
  const std::complex<double> z1 =
      std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz / rate_hz);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> response = 1.0;
  for (size_t i = 0; i < kSectionCount; ++i) {
    const Section s = protocol::convention::SectionAt(coefficients, i);
    if (s.IsSkipped()) continue;
    response *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
  }
  return response;
}

}  // namespace tervola::filter_designer
