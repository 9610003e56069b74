/*
 * Reads command lines against a table of OptionSpec, writes the help text from the same table, and
 * converts option texts to checked values. ParseOptions looks only at the form of the arguments
 * and stores values as text; each command then passes them to the Parse functions below it. Those
 * return nothing for unusable text and leave the message to the caller, who knows the option's
 * name.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <set>
#include <type_traits>

namespace tervola::tool {
namespace {

// The generator's mid-scale offset code: no DC level.
constexpr uint16_t kGeneratorNoOffset = 2047;

const OptionSpec* FindLong(const std::vector<OptionSpec>& specs,
                           std::string_view name) {
  for (const OptionSpec& entry : specs)
    if (entry.name == name) return &entry;
  return nullptr;
}

// A short name of 0 marks an option that has only a long one.
const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
  for (const OptionSpec& entry : specs)
    if (entry.short_name != 0 && entry.short_name == name) return &entry;
  return nullptr;
}

}  // namespace

// An option without a value is stored with an empty text, so presence has to be asked here and not
// judged by the value.
bool ParsedOptions::Has(std::string_view name) const {
  return values_.find(name) != values_.end();
}

std::optional<std::string> ParsedOptions::Value(std::string_view name) const {
  auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<ParsedOptions> ParseOptions(
    const std::vector<OptionSpec>& specs,
    const std::vector<std::string>& arguments, std::string* error,
    size_t operands) {
  ParsedOptions parsed;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      // Parsing goes on after a help request, so a later mistake in the arguments is still an
      // error.
      parsed.help_ = true;
      continue;
    }
    const OptionSpec* entry = nullptr;
    // Kept apart from the value itself, so that "--name=" counts as giving an empty value and does
    // not take the next argument.
    std::optional<std::string> inline_value;
    std::string shown = argument;
    if (argument.starts_with("--") && argument.size() > 2) {
      std::string_view body = std::string_view(argument).substr(2);
      // The first equals sign splits, so "--lsl-markers=type='Markers'" gives the value
      // "type='Markers'". A lone "--" does not get here and is refused as unexpected.
      size_t equals = body.find('=');
      if (equals != std::string_view::npos) {
        inline_value = std::string(body.substr(equals + 1));
        body = body.substr(0, equals);
        shown = "--" + std::string(body);
      }
      entry = FindLong(specs, body);
    } else if (argument.size() == 2 && argument[0] == '-' &&
               argument[1] != '-') {
      // Short options stand alone: "-r 512" works, while "-r512" is refused.
      entry = FindShort(specs, argument[1]);
    } else if (parsed.operands_.size() < operands &&
               !argument.starts_with("-")) {
      parsed.operands_.push_back(argument);
      continue;
    } else {
      *error = "unexpected argument '" + argument + "'";
      return std::nullopt;
    }
    if (entry == nullptr) {
      *error = "unknown option '" + shown + "'";
      return std::nullopt;
    }
    std::string value;
    // An empty value name in the table marks an option that takes no value.
    if (entry->value_name.empty()) {
      if (inline_value) {
        *error = "option '" + shown + "' takes no value";
        return std::nullopt;
      }
    } else if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken as it is, even if it starts with a dash, and the loop then
      // skips it.
      value = arguments[++i];
    } else {
      *error = "option '" + shown + "' needs a value (" +
               std::string(entry->value_name) + ")";
      return std::nullopt;
    }
    // When an option is repeated, the last value wins.
    parsed.values_[std::string(entry->name)] = value;
  }
  return parsed;
}

std::string DescribeOptions(const std::vector<OptionSpec>& specs) {
  std::vector<std::pair<std::string, std::string_view>> lines;
  for (const OptionSpec& entry : specs) {
    std::string left = entry.short_name != 0
                           ? std::string("-") + entry.short_name + ", --"
                           : std::string("    --");
    left += entry.name;
    if (!entry.value_name.empty()) {
      left += ' ';
      left += entry.value_name;
    }
    lines.emplace_back(left, entry.help);
  }
  lines.emplace_back("-h, --help", "show this help and exit");
  size_t width = 0;
  for (const auto& line : lines) width = std::max(width, line.first.size());
  // Help texts wrap at the column limit, under their own start.
  constexpr size_t kColumns = 79;
  // Two spaces before the option and two after the widest one. If that is 20 characters wide, help
  // starts after 24 and has 55 columns.
  const size_t indent = width + 4;
  std::string text;
  for (const auto& [left, help] : lines) {
    std::string line = "  " + left + std::string(width - left.size() + 2, ' ');
    std::string_view words = help;
    while (!words.empty()) {
      size_t room = kColumns > indent ? kColumns - indent : 20;
      size_t cut = words.size();
      if (cut > room) {
        // A space at position `room` itself still leaves a piece that fits.
        cut = words.rfind(' ', room);
        // A word longer than the room is not split but runs past the limit.
        if (cut == std::string_view::npos || cut == 0) cut = words.find(' ');
        if (cut == std::string_view::npos) cut = words.size();
      }
      line += std::string(words.substr(0, cut)) + "\n";
      // Also removes the space at the break; the minimum covers the last piece, which has none.
      words.remove_prefix(std::min(words.size(), cut + 1));
      if (!words.empty()) line += std::string(indent, ' ');
    }
    // The loop did not run for an empty help text, so its line has no end yet.
    if (help.empty()) line += "\n";
    text += line;
  }
  return text;
}

namespace {

// The whole of `text` as a finite number from `minimum` to `maximum`.
template <typename Number>
std::optional<Number> ParseWithin(std::string_view text, Number minimum,
                                  Number maximum) {
  Number value = 0;
  const char* end = text.data() + text.size();
  auto [stop, status] = std::from_chars(text.data(), end, value);
  // Requiring the parse to reach the end refuses trailing text such as "50Hz". Leading spaces and
  // a plus sign are refused by from_chars.
  if (text.empty() || status != std::errc() || stop != end) return std::nullopt;
  // from_chars accepts "inf" and "nan", and NaN would pass both range comparisons below.
  if constexpr (std::is_floating_point_v<Number>)
    if (!std::isfinite(value)) return std::nullopt;
  if (value < minimum || value > maximum) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> ParseInteger(std::string_view text, int64_t minimum,
                                    int64_t maximum) {
  return ParseWithin(text, minimum, maximum);
}

std::optional<double> ParseNumber(std::string_view text, double minimum,
                                  double maximum) {
  return ParseWithin(text, minimum, maximum);
}

// "1-3,17" gives 1, 2, 3, 17 in the order written. Empty items are refused, and with them an empty
// text or a trailing comma.
std::optional<std::vector<int>> ParseNumberList(std::string_view text,
                                                int minimum, int maximum) {
  std::vector<int> numbers;
  std::set<int> seen;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // The search starts at the second character, so that a leading minus is read as a sign and not
    // as a range.
    size_t dash = item.find('-', 1);
    auto first = ParseInteger(item.substr(0, dash), minimum, maximum);
    auto last = dash == std::string_view::npos
                    ? first
                    : ParseInteger(item.substr(dash + 1), minimum, maximum);
    if (!first || !last || *last < *first) return std::nullopt;
    for (int64_t n = *first; n <= *last; ++n) {
      // A number named twice makes the whole list invalid, as 3 does in "1-4,3".
      if (!seen.insert(static_cast<int>(n)).second) return std::nullopt;
      numbers.push_back(static_cast<int>(n));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return numbers;
}

std::optional<GroupFlags> ParseGroups(const std::string& text) {
  GroupFlags groups{};
  // Tested before the letters, since "none" would fail as a list of groups.
  if (text == "none") return groups;
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // Setting this bit turns an ASCII capital into its small letter: both 'B' and 'b' give 1. The
    // range test must come before the array is indexed.
    const int group = (c | 0x20) - 'a';
    if (group < 0 || group > 3 || groups.group[group]) return std::nullopt;
    groups.group[group] = TRUE;
  }
  return groups;
}

// Takes exactly three whole numbers, shape, amplitude and frequency: "1,200,10" gives 1, 200 and
// 10. A third comma stays in the last piece, where ParseInteger refuses it.
std::optional<DacSettings> ParseGenerator(const std::string& text) {
  const size_t first = text.find(',');
  const size_t second =
      first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string_view all(text);
  auto shape = ParseInteger(all.substr(0, first), 1, 5);
  auto amplitude =
      ParseInteger(all.substr(first + 1, second - first - 1), 0, 2000);
  auto frequency = ParseInteger(all.substr(second + 1), 1, 100);
  if (!shape || !amplitude || !frequency) return std::nullopt;
  // The ranges checked above ensure that the narrowing casts lose nothing.
  return DacSettings{static_cast<uint8_t>(*shape),
                     static_cast<uint16_t>(*amplitude),
                     static_cast<uint16_t>(*frequency), kGeneratorNoOffset};
}

}  // namespace tervola::tool
