// tervola filters: the band-pass and notch catalogues.
#include <cmath>

#include "command.h"
#include "tervola.h"

namespace tervola::tool {
namespace {

// The catalogue's descriptor values: lower cut-off (Hz), upper cut-off (Hz),
// sampling rate (Hz), order, type (1 band-pass, 2 notch); a cut-off of 0 is
// off.
enum DescriptorValue { kLower, kUpper, kRate, kOrder, kType };

std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string CutOff(float value) { return value == 0 ? "off" : Number(value); }

std::string TypeName(float type) {
  if (type == 1) return "band-pass";
  if (type == 2) return "notch";
  return "type " + Number(type);
}

void PrintCatalogue(const char* title, const std::vector<FilterSpec>& specs,
                    std::optional<double> rate, const Console& console) {
  std::vector<size_t> shown;
  for (size_t i = 0; i < specs.size(); ++i)
    if (!rate || specs[i].value[kRate] == *rate) shown.push_back(i);
  std::fprintf(console.out, "%s: %zu filter%s", title, specs.size(),
               specs.size() == 1 ? "" : "s");
  if (rate) std::fprintf(console.out, ", %zu for %g Hz", shown.size(), *rate);
  std::fputs("\n", console.out);
  if (shown.empty()) return;
  std::fprintf(console.out, "  %5s  %9s  %9s  %7s  %5s  %s\n", "index",
               "lower Hz", "upper Hz", "rate Hz", "order", "type");
  for (size_t i : shown) {
    const FilterSpec& spec = specs[i];
    std::fprintf(
        console.out, "  %5zu  %9s  %9s  %7s  %5s  %s\n", i,
        CutOff(spec.value[kLower]).c_str(), CutOff(spec.value[kUpper]).c_str(),
        Number(spec.value[kRate]).c_str(), Number(spec.value[kOrder]).c_str(),
        TypeName(spec.value[kType]).c_str());
  }
}

std::vector<FilterSpec> Catalogue(BOOL(TERVOLA_CALL* count_of)(int32_t*),
                                  BOOL(TERVOLA_CALL* specs_of)(FilterSpec*)) {
  int32_t count = 0;
  if (!count_of(&count) || count <= 0) return {};
  std::vector<FilterSpec> specs(static_cast<size_t>(count));
  if (!specs_of(specs.data())) return {};
  return specs;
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
  auto bandpass = Catalogue(OM_GetNumberOfFilter, OM_GetFilterSpec);
  auto notch = Catalogue(OM_GetNumberOfNotch, OM_GetNotchSpec);
  PrintCatalogue("band-pass filters", bandpass, rate, console);
  PrintCatalogue("notch filters", notch, rate, console);
  if (bandpass.empty() && notch.empty()) {
    console.Error(
        "no filter catalogue was loaded: the library found no filter table "
        "files (see the README on where it looks for them)");
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

Command FiltersCommand() {
  return {"filters",
          "[--rate HZ]",
          "list the band-pass and notch filter catalogues",
          "The index in the first column is what 'tervola record' takes with\n"
          "--bandpass and --notch. A filter is made for one sampling rate.\n",
          {{"rate", 'r', "HZ", "only the filters made for this sampling rate"}},
          RunFilters};
}

}  // namespace tervola::tool
