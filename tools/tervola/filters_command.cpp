// tervola filters: the band-pass and notch catalogues.
#include <cmath>

#include "catalogue.h"
#include "command.h"

namespace tervola::tool {
namespace {

// Six significant digits without trailing zeros hide the float's rounding: 50 prints as "50", and
// 0.1f as "0.1" although its double value is slightly larger.
std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// A cut-off of exactly zero means that this side of the filter is not in use.
std::string CutOff(float value) { return value == 0 ? "off" : Number(value); }

// The catalogue keeps the type as a number. Values other than 1 and 2 are shown as they are, so 3
// gives "type 3".
std::string TypeName(float type) {
  if (type == 1) return "band-pass";
  if (type == 2) return "notch";
  return "type " + Number(type);
}

void PrintCatalogue(const char* title, const std::vector<FilterSpec>& specs,
                    std::optional<double> rate, const Console& console) {
  // Positions in the whole catalogue are collected, not copies of the entries, because the printed
  // index must stay the one the user passes on. If entries 0 and 4 match the rate, the rows say 0
  // and 4, not 0 and 1.
  std::vector<size_t> shown;
  for (size_t i = 0; i < specs.size(); ++i)
    if (!rate || specs[i].value[kSampleRate] == *rate) shown.push_back(i);
  std::fprintf(console.out, "%s: %zu filter%s", title, specs.size(),
               specs.size() == 1 ? "" : "s");
  if (rate) std::fprintf(console.out, ", %zu for %g Hz", shown.size(), *rate);
  std::fputs("\n", console.out);
  // The title line with its count is printed even when no filter matches; the column headings are
  // left out.
  if (shown.empty()) return;
  std::fprintf(console.out, "  %5s  %9s  %9s  %7s  %5s  %s\n", "index",
               "lower Hz", "upper Hz", "rate Hz", "order", "type");
  for (size_t i : shown) {
    const FilterSpec& entry = specs[i];
    std::fprintf(console.out, "  %5zu  %9s  %9s  %7s  %5s  %s\n", i,
                 CutOff(entry.value[kLowerCutOff]).c_str(),
                 CutOff(entry.value[kUpperCutOff]).c_str(),
                 Number(entry.value[kSampleRate]).c_str(),
                 Number(entry.value[kOrder]).c_str(),
                 TypeName(entry.value[kType]).c_str());
  }
}

int RunFilters(const ParsedOptions& options, const Console& console) {
  std::optional<double> rate;
  if (auto text = options.Value("rate")) {
    rate = ParseNumber(*text, 0, 1e9);
    if (!rate) {
      console.Error("--rate needs a sampling rate in Hz, not '" + *text + "'");
      return kExitUsage;
    }
  }
  auto bandpass = ReadCatalogue(FilterKind::kBandpass);
  auto notch = ReadCatalogue(FilterKind::kNotch);
  PrintCatalogue("band-pass filters", bandpass, rate, console);
  PrintCatalogue("notch filters", notch, rate, console);
  // The test is on the catalogues as read, not on the rows shown. A rate that no filter was made
  // for prints "0 for ... Hz" twice and still succeeds.
  if (bandpass.empty() && notch.empty()) {
    console.Error("no filter catalogue was loaded: " +
                  MissingCatalogueReason());
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

Command FiltersCommand() {
  return {"filters",
          "[--rate HZ]",
          "list the band-pass and notch filter catalogues",
          "'tervola record' takes a filter by the index in the first column,\n"
          "or by its frequencies (--bandpass 0.5-70, --notch 50Hz). A filter\n"
          "is made for one sampling rate.\n",
          {{"rate", 'r', "HZ", "only the filters made for this sampling rate"}},
          RunFilters};
}

}  // namespace tervola::tool
