/*
 * Reads the library's band-pass and notch tables and translates between filter indexes and the
 * text a user types or a file header shows. Each table is fetched anew whenever it is needed, and
 * an index is a position in the order the library returns. ChooseFilter goes from text to an index
 * for one sampling rate, PrefilterText from indexes back to text. An empty catalogue can mean a
 * failed read as well as no entries, and ChooseFilter then adds the text of MissingCatalogueReason
 * to its message.
 */
#include "catalogue.h"

#include <cmath>
#include <cstdio>

#include "options.h"

namespace tervola::tool {
namespace {

// A notch is named by its centre within this distance.
constexpr double kNotchCentreToleranceHz = 0.5;

// "off" becomes 0, the value the tables use for a cut-off that is off, so it can be compared like
// any other frequency.
std::optional<double> CutOff(std::string_view text) {
  if (text == "off") return 0.0;
  return ParseNumber(text, 0, 1e6);
}

// The table holds floats, so 0.1 there is not exactly the double 0.1. The tolerance is relative
// above 1 Hz and fixed below: 0.007 Hz at 70 Hz, 0.0001 Hz at 0.5 Hz.
bool SameFrequency(float catalogue, double asked) {
  return std::fabs(static_cast<double>(catalogue) - asked) <=
         1e-4 * std::max(1.0, asked);
}

std::string Hz(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::vector<FilterSpec> ReadCatalogue(FilterKind kind) {
  const bool bandpass = kind == FilterKind::kBandpass;
  int32_t count = 0;
  if (!(bandpass ? OM_GetNumberOfFilter(&count)
                 : OM_GetNumberOfNotch(&count)) ||
      count <= 0)
    return {};
  // The second call gets only a pointer, so the vector must already have room for the count from
  // the first. A negative count was turned away above, as it would become a huge size here.
  std::vector<FilterSpec> specs(static_cast<size_t>(count));
  if (!(bandpass ? OM_GetFilterSpec(specs.data())
                 : OM_GetNotchSpec(specs.data())))
    return {};
  return specs;
}

std::string MissingCatalogueReason() {
  // The first call tells the room the folder's name needs.
  const UINT room = GetSystemDirectoryA(nullptr, 0);
  std::string folder(room, '\0');
  const UINT length = room ? GetSystemDirectoryA(folder.data(), room) : 0;
  // On success the length excludes the terminating null and so is below `room`; a result of `room`
  // or more means that the name did not fit.
  if (length == 0 || length >= room)
    return "the library found no filter table file";
  folder.resize(length);
  return "the library found no filter table file in " + folder +
         " (TERVOLA_FILTER_DIR names another folder)";
}

bool HasFilterFor(FilterKind kind, int rate) {
  for (const FilterSpec& entry : ReadCatalogue(kind))
    if (entry.value[kSampleRate] == static_cast<float>(rate)) return true;
  return false;
}

std::optional<int> ChooseFilter(FilterKind kind, std::string_view text,
                                int rate, std::string* error,
                                bool* catalogue_missing) {
  const bool bandpass = kind == FilterKind::kBandpass;
  const std::string option = bandpass ? "--bandpass" : "--notch";
  const std::string see =
      " (see 'tervola filters --rate " + std::to_string(rate) + "')";
  const auto specs = ReadCatalogue(kind);
  auto made_for_rate = [&](const FilterSpec& entry) {
    return entry.value[kSampleRate] == static_cast<float>(rate);
  };

  const auto index = ParseInteger(text, -1, INT32_MAX);
  // Decided before the catalogue is checked, so that "-1" works even when no table was loaded.
  // `*catalogue_missing` is not written on this path.
  if (index && *index < 0) return -1;
  *catalogue_missing = specs.empty();
  if (specs.empty()) {
    *error = option + " " + std::string(text) + ": the " +
             (bandpass ? "band-pass" : "notch") +
             " catalogue is empty: " + MissingCatalogueReason();
    return std::nullopt;
  }
  if (index) {
    // Negative indexes have already returned, so the cast cannot wrap.
    if (static_cast<size_t>(*index) >= specs.size()) {
      *error = option + " " + std::string(text) + ": the catalogue holds " +
               std::to_string(specs.size()) + " filters" + see;
      return std::nullopt;
    }
    const FilterSpec& entry = specs[static_cast<size_t>(*index)];
    if (!made_for_rate(entry)) {
      *error = option + " " + std::string(text) + " is made for " +
               Hz(entry.value[kSampleRate]) + " Hz, not for " +
               std::to_string(rate) + " Hz" + see;
      return std::nullopt;
    }
    return static_cast<int>(*index);
  }

  // By frequency: the unit may follow, and must for a notch's centre,
  // which would otherwise read as an index.
  const bool with_unit =
      text.size() > 2 && (text.substr(text.size() - 2) == "Hz" ||
                          text.substr(text.size() - 2) == "hz");
  const std::string_view frequencies =
      with_unit ? text.substr(0, text.size() - 2) : text;
  std::optional<double> lower, upper, centre;
  if (bandpass) {
    // For "0.5-70Hz" the unit is already gone and the first dash splits the rest into 0.5 and 70.
    // Without a dash both limits stay empty and end in the message below.
    const size_t dash = frequencies.find('-');
    if (dash != std::string_view::npos) {
      lower = CutOff(frequencies.substr(0, dash));
      upper = CutOff(frequencies.substr(dash + 1));
    }
    if (!lower || !upper) {
      *error = option +
               " needs a filter index or LOW-HIGH in Hz (such as "
               "0.5-70, or off-30), not '" +
               std::string(text) + "'";
      return std::nullopt;
    }
  } else {
    if (with_unit) centre = ParseNumber(frequencies, 0, 1e6);
    if (!centre) {
      *error = option +
               " needs a filter index or a centre frequency such "
               "as 50Hz, not '" +
               std::string(text) + "'";
      return std::nullopt;
    }
  }
  for (size_t i = 0; i < specs.size(); ++i) {
    const FilterSpec& entry = specs[i];
    if (!made_for_rate(entry)) continue;
    // The limits can be dereferenced because the checks above returned if one was missing. A notch
    // from 48 to 52 Hz has its centre at 50, so "50.4Hz" finds it and "50.6Hz" does not. If
    // several entries match, the first in the table wins.
    const bool match =
        bandpass ? SameFrequency(entry.value[kLowerCutOff], *lower) &&
                       SameFrequency(entry.value[kUpperCutOff], *upper)
                 : std::fabs((static_cast<double>(entry.value[kLowerCutOff]) +
                              entry.value[kUpperCutOff]) /
                                 2 -
                             *centre) <= kNotchCentreToleranceHz;
    if (match) return static_cast<int>(i);
  }
  *error = std::string("no ") + (bandpass ? "band-pass" : "notch") +
           " filter " + std::string(frequencies) + " Hz is made for " +
           std::to_string(rate) + " Hz" + see;
  return std::nullopt;
}

// An index outside its catalogue, such as -1 or one for a table that could not be read, adds
// nothing, and neither does a cut-off of 0. With no filters the text is empty.
std::string PrefilterText(int bandpass, int notch) {
  std::string text;
  auto add = [&](const char* label, float hz) {
    if (hz == 0) return;
    if (!text.empty()) text += " ";
    text += label + Hz(hz) + "Hz";
  };
  const auto bandpasses = ReadCatalogue(FilterKind::kBandpass);
  if (bandpass >= 0 && static_cast<size_t>(bandpass) < bandpasses.size()) {
    add("HP:", bandpasses[bandpass].value[kLowerCutOff]);
    add("LP:", bandpasses[bandpass].value[kUpperCutOff]);
  }
  const auto notches = ReadCatalogue(FilterKind::kNotch);
  if (notch >= 0 && static_cast<size_t>(notch) < notches.size())
    add("N:", std::round((notches[notch].value[kLowerCutOff] +
                          notches[notch].value[kUpperCutOff]) /
                         2));
  return text;
}

}  // namespace tervola::tool
