#include "bids/recording.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

namespace tervola::bids {

std::string ChannelType(const std::string& label) {
  const size_t space = label.find(' ');
  if (space == std::string::npos) return "EEG";
  const std::string kind = label.substr(0, space);
  constexpr std::array<std::string_view, 9> kTypes = {
      "EEG", "ECG", "EOG", "EMG", "RESP", "TEMP", "GSR", "PPG", "MISC"};
  for (std::string_view type : kTypes)
    if (kind == type) return kind;
  return "MISC";
}

namespace {

// Radius of the sphere the positions lie on: an adult head's.
constexpr double kHeadRadiusM = 0.085;

// Inclination from the vertex and azimuth from the nasion towards the
// left ear, in degrees. The outer ring lies 10% of the nasion-inion arc
// above the equator, the inner ring 20% further up; F3, F4, P3 and P4
// lie halfway between their neighbours on the two rings.
struct Angles {
  std::string_view name;
  double inclination, azimuth;
};
constexpr Angles kTenTwenty[] = {
    {"Fpz", 72, 0},   {"Fp1", 72, 18}, {"Fp2", 72, -18}, {"F7", 72, 54},
    {"F8", 72, -54},  {"T7", 72, 90},  {"T8", 72, -90},  {"P7", 72, 126},
    {"P8", 72, -126}, {"O1", 72, 162}, {"O2", 72, -162}, {"Oz", 72, 180},
    {"Fz", 36, 0},    {"C3", 36, 90},  {"C4", 36, -90},  {"Pz", 36, 180},
    {"Cz", 0, 0},     {"F3", 51, 34},  {"F4", 51, -34},  {"P3", 51, 146},
    {"P4", 51, -146}, {"T3", 72, 90},  {"T4", 72, -90},  {"T5", 72, 126},
    {"T6", 72, -126}};

}  // namespace

const char* const kTenTwentyDescription =
    "Idealised positions of the 10-20 system on a sphere of radius 0.085 m "
    "centred between the preauricular points: x towards the right "
    "preauricular point, y towards the nasion, z towards the vertex. Not "
    "measured on the participant.";

std::optional<Position> TenTwentyPosition(const std::string& electrode) {
  for (const Angles& angles : kTenTwenty) {
    if (electrode != angles.name) continue;
    const double theta = angles.inclination * std::numbers::pi / 180;
    const double phi = angles.azimuth * std::numbers::pi / 180;
    auto rounded = [](double metres) { return std::round(metres * 1e4) / 1e4; };
    return Position{rounded(-kHeadRadiusM * std::sin(theta) * std::sin(phi)),
                    rounded(kHeadRadiusM * std::sin(theta) * std::cos(phi)),
                    rounded(kHeadRadiusM * std::cos(theta))};
  }
  return std::nullopt;
}

}  // namespace tervola::bids
