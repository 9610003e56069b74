/*
 * Looks up electrode positions in a fixed table, where a position's number is simply its index.
 * PositionByName turns a name into that number, PositionName and PositionPoint turn the number
 * back into a name or a map point, and DefaultMontage builds its channel list through the same
 * lookup.
 */
#include "virtual_amplifier/montage.h"

#include <cctype>
#include <cmath>

namespace tervola::virtual_amplifier {
namespace {

// One row of the table. Inserting or reordering rows changes the number PositionByName gives for
// the names after them.
struct NamedPosition {
  std::string_view name;
  ScalpPoint point;
};

// The ring at radius 0.8 every 18 degrees from the front; the inner ring
// at about half of it.
constexpr NamedPosition kPositions[] = {
    {"Fp1", {-0.247, 0.761}}, {"Fpz", {0.0, 0.8}},      {"Fp2", {0.247, 0.761}},
    {"F7", {-0.647, 0.470}},  {"F3", {-0.33, 0.42}},    {"Fz", {0.0, 0.4}},
    {"F4", {0.33, 0.42}},     {"F8", {0.647, 0.470}},   {"T7", {-0.8, 0.0}},
    {"C3", {-0.4, 0.0}},      {"Cz", {0.0, 0.0}},       {"C4", {0.4, 0.0}},
    {"T8", {0.8, 0.0}},       {"P7", {-0.647, -0.470}}, {"P3", {-0.33, -0.42}},
    {"Pz", {0.0, -0.4}},      {"P4", {0.33, -0.42}},    {"P8", {0.647, -0.470}},
    {"O1", {-0.247, -0.761}}, {"Oz", {0.0, -0.8}},      {"O2", {0.247, -0.761}},
};
constexpr struct {
  std::string_view name, same_as;
} kOlderNames[] = {{"T3", "T7"}, {"T4", "T8"}, {"T5", "P7"}, {"T6", "P8"}};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values, hence the casts to unsigned char.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::optional<uint8_t> PositionByName(std::string_view name) {
  // An older name is swapped for its newer one before the table search: "t5" becomes "P7" and
  // gives 13.
  for (const auto& older : kOlderNames)
    if (SameName(name, older.name)) name = older.same_as;
  for (uint8_t p = 0; p < std::size(kPositions); ++p)
    if (SameName(name, kPositions[p].name)) return p;
  return std::nullopt;
}

std::string_view PositionName(uint8_t position) {
  return position < std::size(kPositions) ? kPositions[position].name : "";
}

// A number beyond the table gives the centre, the same point as Cz, so the result alone does not
// reveal a bad number.
ScalpPoint PositionPoint(uint8_t position) {
  return position < std::size(kPositions) ? kPositions[position].point
                                          : ScalpPoint{0, 0};
}

std::array<uint8_t, 16> DefaultMontage() {
  constexpr std::string_view kNames[16] = {"Fp1", "Fp2", "F7", "F3", "F4", "F8",
                                           "T7",  "C3",  "C4", "T8", "P7", "P3",
                                           "P4",  "P8",  "O1", "O2"};
  std::array<uint8_t, 16> montage;
  // Dereferenced unchecked, so each name in kNames has to be in the table.
  for (unsigned i = 0; i < 16; ++i) montage[i] = *PositionByName(kNames[i]);
  return montage;
}

double Distance(ScalpPoint a, ScalpPoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace tervola::virtual_amplifier
