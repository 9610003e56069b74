/*
 * Builds the stream infos from which a session's two outlets are made. The data stream's info
 * carries an XML description, appended in order: an entry for each label, then for each trigger,
 * then acquisition, cap and filters. The marker stream's info has none. Default names and source
 * ids come from the amplifiers' joined serials. Channel entries must keep the order of a scan's
 * values, since readers match them by position.
 */
#include "lsl_sink/stream_description.h"

#include <array>
#include <cctype>
#include <cmath>
#include <numbers>

namespace tervola::lsl_sink {
namespace {

constexpr double kHeadRadiusMm = 85;

// The 10-20 positions in spherical angles: the angle from the vertex (Cz),
// negative on the left, and the azimuth from the ears' line, in degrees.
struct SphericalPosition {
  std::string_view name;
  double from_vertex;
  double azimuth;
};
// A negative angle from the vertex flips both x and y, so a left electrode's azimuth has the
// opposite sign of its mirror's: F3 (-60, -51) and F4 (60, 51) share y and z and differ in the
// sign of x. T3/T7, T4/T8, T5/P7 and T6/P8 are two names for one place.
constexpr std::array<SphericalPosition, 25> kTenTwenty = {{
    {"Fp1", -92, -72}, {"Fpz", 92, 90}, {"Fp2", 92, 72}, {"F7", -92, -36},
    {"F3", -60, -51},  {"Fz", 46, 90},  {"F4", 60, 51},  {"F8", 92, 36},
    {"T7", -92, 0},    {"T3", -92, 0},  {"C3", -46, 0},  {"Cz", 0, 0},
    {"C4", 46, 0},     {"T8", 92, 0},   {"T4", 92, 0},   {"P7", -92, 36},
    {"T5", -92, 36},   {"P3", -60, 51}, {"Pz", 46, -90}, {"P4", 60, -51},
    {"P8", 92, -36},   {"T6", 92, -36}, {"O1", -92, 72}, {"Oz", 92, -90},
    {"O2", 92, -72},
}};

constexpr std::array<std::string_view, 10> kKnownTypes = {
    "EEG", "EOG", "ECG", "EMG", "RESP", "TEMP", "GSR", "PPG", "TRIG", "MISC"};

std::string Upper(std::string_view text) {
  std::string upper(text);
  // Without the cast to unsigned char, a negative char, as in UTF-8 text, would be undefined
  // behaviour in toupper.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The position part of a label: after the kind's word, or all of it.
std::string_view PositionOf(std::string_view label) {
  const size_t space = label.find(' ');
  return space == std::string_view::npos ? label : label.substr(space + 1);
}

// Order counts: amplifiers A and B give "A+B", but B and A give "B+A", another source id.
std::string Serials(const session::SessionInfo& info) {
  std::string serials;
  for (const auto& amplifier : info.amplifiers) {
    if (!serials.empty()) serials += "+";
    serials += amplifier.serial;
  }
  return serials;
}

std::string Number(double value) {
  std::string text = std::to_string(value);
  // 50 arrives as "50.000000", becomes "50." here and "50" below. The zeros of 100 survive because
  // the search stops at the decimal point.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

// `desc` is a handle into the stream's XML tree, so what is appended to this by-value copy stays
// with the stream.
void DescribeChannels(const session::SessionInfo& info, lsl::xml_element desc) {
  auto channels = desc.append_child("channels");
  for (const auto& label : info.labels) {
    auto channel = channels.append_child("channel");
    channel.append_child_value("label", label);
    channel.append_child_value("unit", "microvolts");
    const std::string type = ChannelType(label);
    channel.append_child_value("type", type);
    const auto location = TenTwentyLocation(label);
    // "EOG F7" names a known position but gets no location, because its type is not EEG.
    if (type == "EEG" && location) {
      auto place = channel.append_child("location");
      place.append_child_value("X", Number(location->x));
      place.append_child_value("Y", Number(location->y));
      place.append_child_value("Z", Number(location->z));
    }
  }
  for (size_t k = 0; k < info.triggers; ++k) {
    auto channel = channels.append_child("channel");
    channel.append_child_value("label", TriggerLabel(info, k));
    channel.append_child_value("unit", "none");
    channel.append_child_value("type", "TRIG");
  }
}

void DescribeAcquisition(const session::SessionInfo& info,
                         lsl::xml_element desc) {
  auto acquisition = desc.append_child("acquisition");
  acquisition.append_child_value("manufacturer", "tervola");
  std::string models, virtual_flags;
  for (const auto& amplifier : info.amplifiers) {
    if (!models.empty()) models += "+", virtual_flags += "+";
    models += amplifier.hardware_version;
    virtual_flags += amplifier.is_virtual ? "true" : "false";
  }
  acquisition.append_child_value("model", models);
  acquisition.append_child_value("serial_number", Serials(info));
  // The values are 32-bit floats in microvolts as the amplifier gives them.
  acquisition.append_child_value("precision", "32");
  acquisition.append_child_value("compensated_lag", "0");
  acquisition.append_child_value("virtual", virtual_flags);
}

void DescribeFilters(const OutletSettings& settings, lsl::xml_element desc) {
  if (settings.filters.empty()) return;
  auto filtering = desc.append_child("filtering");
  for (const auto& filter : settings.filters) {
    if (filter.kind == FilterInEffect::Kind::kNotch) {
      auto notch = filtering.append_child("notch");
      notch.append_child_value("center",
                               Number((filter.lower_hz + filter.upper_hz) / 2));
      notch.append_child_value("lower", Number(filter.lower_hz));
      notch.append_child_value("upper", Number(filter.upper_hz));
      notch.append_child_value("order", std::to_string(filter.order));
      continue;
    }
    // A band-pass is a high-pass and a low-pass edge; a cut-off of 0 is off.
    if (filter.lower_hz > 0) {
      auto highpass = filtering.append_child("highpass");
      highpass.append_child_value("cutoff", Number(filter.lower_hz));
      highpass.append_child_value("order", std::to_string(filter.order));
    }
    if (filter.upper_hz > 0) {
      auto lowpass = filtering.append_child("lowpass");
      lowpass.append_child_value("cutoff", Number(filter.upper_hz));
      lowpass.append_child_value("order", std::to_string(filter.order));
    }
  }
}

}  // namespace

// Only a space splits a label: "EOG-left" has none and counts as EEG. "ekg 1" becomes ECG by way
// of EKG.
std::string ChannelType(std::string_view label) {
  const size_t space = label.find(' ');
  if (space == std::string_view::npos) return "EEG";
  std::string kind = Upper(label.substr(0, space));
  if (kind == "EKG") kind = "ECG";
  for (auto known : kKnownTypes)
    if (kind == known) return kind;
  return "MISC";
}

std::optional<Location> TenTwentyLocation(std::string_view label) {
  const std::string position = Upper(PositionOf(label));
  for (const auto& entry : kTenTwenty) {
    // The whole rest of the label must match, in either case: "eeg fp1" finds Fp1, but "EEG C3
    // ref" leaves "C3 REF" and finds nothing.
    if (Upper(entry.name) != position) continue;
    const double from_vertex = entry.from_vertex * std::numbers::pi / 180;
    const double azimuth = entry.azimuth * std::numbers::pi / 180;
    // C3 at -46 and 0 degrees gives x = 85 * sin(-46) = -61.1, y = 0 and z = 85 * cos(-46) = 59.0.
    // At 92 degrees, T7 lies about 3 mm below the centre.
    return Location{kHeadRadiusMm * std::sin(from_vertex) * std::cos(azimuth),
                    kHeadRadiusMm * std::sin(from_vertex) * std::sin(azimuth),
                    kHeadRadiusMm * std::cos(from_vertex)};
  }
  return std::nullopt;
}

std::string TriggerLabel(const session::SessionInfo& info, size_t index) {
  // An index past the amplifiers gets the plain label instead of reading outside the vector.
  // OutletSink::Open uses the same test for its marker suffixes, so change both together.
  if (index == 0 || index >= info.amplifiers.size()) return "Trigger";
  return "Trigger " + info.amplifiers[index].serial;
}

std::string DefaultStreamName(const session::SessionInfo& info) {
  return "tervola " + Serials(info);
}

// OutletSink::Open searches the network for this id, so its form decides which amplifiers count as
// busy.
std::string SourceId(const session::SessionInfo& info) { return Serials(info); }

lsl::stream_info DataStreamInfo(const session::SessionInfo& info,
                                const OutletSettings& settings) {
  const std::string name =
      settings.name.empty() ? DefaultStreamName(info) : settings.name;
  // The channel count comes from values_per_scan but the entries from labels and triggers, so both
  // must agree, as in 32 + 1 = 33.
  lsl::stream_info stream(name, "EEG",
                          static_cast<int32_t>(info.values_per_scan),
                          info.sample_rate, lsl::cf_float32, SourceId(info));
  auto desc = stream.desc();
  DescribeChannels(info, desc);
  DescribeAcquisition(info, desc);
  if (!settings.labelscheme.empty())
    desc.append_child("cap").append_child_value("labelscheme",
                                                settings.labelscheme);
  DescribeFilters(settings, desc);
  return stream;
}

lsl::stream_info MarkerStreamInfo(const session::SessionInfo& info,
                                  const OutletSettings& settings) {
  const std::string name =
      settings.name.empty() ? DefaultStreamName(info) : settings.name;
  // The suffix keeps this stream out of a search for the data stream's source id, which compares
  // the whole id.
  lsl::stream_info stream(name + " markers", "Markers", 1, lsl::IRREGULAR_RATE,
                          lsl::cf_string, SourceId(info) + " markers");
  return stream;
}

}  // namespace tervola::lsl_sink
