// What the five descriptor values and the 18 coefficients of a catalogue
// filter mean to the virtual amplifier, and to the filter designer that
// writes this project's own catalogue (tools/filter_designer). The library
// itself passes both on uninterpreted; nothing in it includes this header.
//
// Coefficients: three second-order sections in cascade, five coefficients
// each, in the order b0, b1, b2, a1, a2, with a0 = 1:
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
// Section s occupies coefficients 5 s to 5 s + 4; coefficients 15 to 17 are
// unused (0). A section of five zeros is skipped, so the unit set 1.0
// followed by seventeen zeros (the first section = {1, 0, 0, 0, 0}, the
// identity; sections 1 and 2 skipped) passes the signal unchanged.
//
// Descriptors: lower cut-off (Hz), upper cut-off (Hz), sampling rate (Hz),
// order, type. A cut-off of 0 is off: a band-pass with lower cut-off 0 is a
// low-pass, one with upper cut-off 0 a high-pass.
//
// The designs of this project's catalogue (bilinear transform, cut-offs
// pre-warped, double precision):
//   band-pass (type 1): a Butterworth high-pass at the lower cut-off in
//     cascade with a Butterworth low-pass at the upper cut-off, each of the
//     stated order (1 to 3) per side; each cut-off is that side's -3 dB
//     point. The second-order parts of each side take a section each, and
//     the first-order parts of both sides (odd orders) share one section,
//     so two sides of order 3 fill the three sections.
//   notch (type 2): one second-order notch, order 2; its lower and upper
//     cut-offs are the -3 dB edges of the stop band, whose centre (the
//     geometric mean of the pre-warped edges) the notch removes entirely.
#pragma once

#include <array>
#include <cstddef>

namespace tervola::protocol::convention {

constexpr size_t kSectionCount = 3;
constexpr size_t kSectionSize = 5;
constexpr size_t kCoefficientCount = 18;
static_assert(kSectionCount * kSectionSize <= kCoefficientCount);

// One second-order section; a0 = 1.
struct Section {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

  bool IsSkipped() const {
    return b0 == 0 && b1 == 0 && b2 == 0 && a1 == 0 && a2 == 0;
  }
};

using Coefficients = std::array<double, kCoefficientCount>;

inline Section SectionAt(const Coefficients& set, size_t section) {
  const double* c = set.data() + section * kSectionSize;
  return {c[0], c[1], c[2], c[3], c[4]};
}

inline void StoreSection(Coefficients& set, size_t section, const Section& s) {
  double* c = set.data() + section * kSectionSize;
  c[0] = s.b0;
  c[1] = s.b1;
  c[2] = s.b2;
  c[3] = s.a1;
  c[4] = s.a2;
}

// Positions of the descriptor values.
constexpr size_t kLowerCutoff = 0;
constexpr size_t kUpperCutoff = 1;
constexpr size_t kSamplingRate = 2;
constexpr size_t kOrder = 3;
constexpr size_t kType = 4;

// Values of the type descriptor.
constexpr double kTypeBandpass = 1;
constexpr double kTypeNotch = 2;

}  // namespace tervola::protocol::convention
