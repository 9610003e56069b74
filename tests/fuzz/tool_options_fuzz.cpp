// libFuzzer target: any text as the tervola tool's command line and option
// values. The input's lines are a sub-command name, then its arguments; each
// line is also given to every value parser (channel and electrode lists,
// groups, the generator, filters by index or frequency). Results must keep
// their rules: numbers within bounds and each once, a group per letter, the
// generator within its ranges, a filter that the catalogue holds and that is
// made for the rate, a reason for every refusal.
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "command.h"
#include "fuzz_check.h"
#include "options.h"

namespace {

using namespace tervola;
using namespace tervola::tool;

void Check(bool condition, const char* what) {
  fuzz::Check(condition, "tool options", what);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

void CheckList(const std::string& text, int minimum, int maximum) {
  auto list = ParseNumberList(text, minimum, maximum);
  if (!list) return;
  Check(!list->empty(), "list not empty");
  std::set<int> seen;
  std::string again;
  for (int n : *list) {
    Check(n >= minimum && n <= maximum, "list bounds");
    Check(seen.insert(n).second, "list duplicates");
    again += (again.empty() ? "" : ",") + std::to_string(n);
  }
  Check(ParseNumberList(again, minimum, maximum) == list, "list round trip");
}

void CheckGroups(const std::string& text) {
  auto groups = ParseGroups(text);
  if (!groups) return;
  int set = 0;
  for (BOOL g : groups->group) set += g ? 1 : 0;
  Check(set == (text == "none" ? 0 : static_cast<int>(text.size())),
        "one group per letter");
}

void CheckGenerator(const std::string& text) {
  auto generator = ParseGenerator(text);
  if (!generator) return;
  Check(generator->waveshape >= 1 && generator->waveshape <= 5, "waveshape");
  Check(generator->amplitude <= 2000, "amplitude");
  Check(generator->frequency >= 1 && generator->frequency <= 100, "frequency");
}

void CheckFilter(FilterKind kind, const std::string& text, int rate) {
  std::string error;
  bool catalogue_missing = false;
  auto chosen = ChooseFilter(kind, text, rate, &error, &catalogue_missing);
  if (!chosen) {
    Check(!error.empty(), "a reason for a refused filter");
    return;
  }
  if (*chosen == -1) return;
  const auto specs = ReadCatalogue(kind);
  Check(*chosen >= 0 && static_cast<size_t>(*chosen) < specs.size(),
        "filter in the catalogue");
  Check(specs[*chosen].value[kSampleRate] == static_cast<float>(rate),
        "filter made for the rate");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines =
      Lines(std::string(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> arguments(lines.begin() + 1, lines.end());
  for (const Command& command :
       {ListCommand(), FiltersCommand(), ImpedanceCommand(), CalibrateCommand(),
        RecordCommand(), ViewCommand(), BidsCommand(), RepairCommand()}) {
    if (command.name != lines[0]) continue;
    std::string error;
    auto options =
        ParseOptions(command.options, arguments, &error, command.operands);
    Check(options.has_value() || !error.empty(),
          "a reason for refused options");
    if (options)
      Check(options->operands().size() <= command.operands,
            "operands within their number");
    if (options)
      for (const OptionSpec& option : command.options)
        Check(!option.value_name.empty() ||
                  options->Value(option.name).value_or("").empty(),
              "a flag without a value");
  }
  for (const std::string& text : lines) {
    CheckList(text, 1, 16);
    CheckList(text, 1, 20);
    CheckGroups(text);
    CheckGenerator(text);
    for (int rate : {256, 512, 38400}) {
      CheckFilter(FilterKind::kBandpass, text, rate);
      CheckFilter(FilterKind::kNotch, text, rate);
    }
  }
  return 0;
}
