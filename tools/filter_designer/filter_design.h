// Designing the catalogue's filters in the coefficient convention of the
// virtual amplifier (filters/coefficient_convention.h), and evaluating a
// coefficient set's frequency response.
#pragma once

#include <complex>
#include <optional>

#include "protocol/coefficient_convention.h"

namespace tervola::filter_designer {

using protocol::convention::Coefficients;

// Butterworth high-pass at `lower_hz` in cascade with a Butterworth
// low-pass at `upper_hz`, both of `order` (1 to 3); a cut-off of 0 leaves
// that side out. Nothing when the order is out of range or a cut-off is
// negative or not below half the sampling rate.
std::optional<Coefficients> DesignBandpass(double lower_hz, double upper_hz,
                                           int order, double rate_hz);

// A second-order notch at `centre_hz` whose stop band is about `width_hz`
// wide at -3 dB.
struct Notch {
  Coefficients coefficients;
  double lower_edge_hz;  // the -3 dB edges of the stop band as designed
  double upper_edge_hz;
};
std::optional<Notch> DesignNotch(double centre_hz, double width_hz,
                                 double rate_hz);

// The response of the cascade of the set's sections at `frequency_hz`.
std::complex<double> FrequencyResponse(const Coefficients& coefficients,
                                       double frequency_hz, double rate_hz);

}  // namespace tervola::filter_designer
