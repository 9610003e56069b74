// Where the virtual amplifier's electrodes sit on the head: positions of
// the 10-20 system, by their usual names, on a flat map of the scalp seen
// from above (x to the right ear, y to the nose; Cz at the centre, the ring
// through Fpz, T7, Oz and T8 at radius 0.8, the nasion at 1).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tervola::virtual_amplifier {

struct ScalpPoint {
  double x, y;
};

// The positions known by name: Fp1 Fpz Fp2 F7 F3 Fz F4 F8 T7 C3 Cz C4 T8
// P7 P3 Pz P4 P8 O1 Oz O2, and the older names T3 T4 T5 T6 for T7 T8 P7 P8.
// An index into the table; nothing for a name it does not know (the case
// of letters does not matter).
std::optional<uint8_t> PositionByName(std::string_view name);
std::string_view PositionName(uint8_t position);
ScalpPoint PositionPoint(uint8_t position);

// The default montage of channels 1 to 16: Fp1 Fp2 F7 F3 F4 F8 T7 C3 C4 T8
// P7 P3 P4 P8 O1 O2, front to back, left before right.
std::array<uint8_t, 16> DefaultMontage();

double Distance(ScalpPoint a, ScalpPoint b);

}  // namespace tervola::virtual_amplifier
