// Command-line options of the tervola tool: `--name value`, `--name=value`,
// `-x value` for options with a short name, flags without a value, and
// `-h` / `--help` for every sub-command.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervola.h"

namespace tervola::tool {

struct OptionSpec {
  std::string_view name;        // long name, without the leading "--"
  char short_name;              // 0 when the option has none
  std::string_view value_name;  // empty for a flag
  std::string_view help;
};

class ParsedOptions {
 public:
  bool Has(std::string_view name) const;
  // The value given last, or none.
  std::optional<std::string> Value(std::string_view name) const;
  bool help_requested() const { return help_; }
  // The arguments that are no options, in order.
  const std::vector<std::string>& operands() const { return operands_; }

 private:
  friend std::optional<ParsedOptions> ParseOptions(
      const std::vector<OptionSpec>&, const std::vector<std::string>&,
      std::string*, size_t);
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<std::string> operands_;
  bool help_ = false;
};

// Parses `arguments` (those after the sub-command) against `specs`, with
// at most `operands` arguments that are no options. On a mistake returns
// none and says why in `error`.
std::optional<ParsedOptions> ParseOptions(
    const std::vector<OptionSpec>& specs,
    const std::vector<std::string>& arguments, std::string* error,
    size_t operands = 0);

// The option lines of a help text, aligned.
std::string DescribeOptions(const std::vector<OptionSpec>& specs);

// Conversions of option values. Each returns none for text that is not a
// whole number (or number) within the bounds.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t minimum,
                                    int64_t maximum);
std::optional<double> ParseNumber(std::string_view text, double minimum,
                                  double maximum);
// A list of numbers and ranges such as "1-4,7,9-10", each within the
// bounds, kept in the given order; duplicates are refused.
std::optional<std::vector<int>> ParseNumberList(std::string_view text,
                                                int minimum, int maximum);
// Electrode groups as letters A to D in either case ("AC", "abcd"), each
// once, or "none".
std::optional<GroupFlags> ParseGroups(const std::string& text);
// The signal generator as "SHAPE,AMPLITUDE,HZ": waveshape 1-5, amplitude
// 0-2000, frequency 1-100, at the mid-scale offset (no DC level).
std::optional<DacSettings> ParseGenerator(const std::string& text);

}  // namespace tervola::tool
