// The tool's option syntax and value conversions.
#include "options.h"

#include <gtest/gtest.h>

namespace tervola::tool {
namespace {

// One option takes a value and the other, with an empty value name, takes none; "FILE" comes back
// in the message for a missing value.
const std::vector<OptionSpec> kSpecs = {
    {"out", 'o', "FILE", ""},
    {"trigger", 0, "", ""},
};

struct ParseCase {
  std::vector<std::string> arguments;
  std::string out;  // the value of --out, "-" for none
  bool trigger;
  std::string error;  // empty when the arguments are accepted
};

TEST(OptionsTest, ParsesTheConventionalForms) {
  const ParseCase cases[] = {
      {{"--out", "a.bdf"}, "a.bdf", false, ""},
      {{"--out=a.bdf"}, "a.bdf", false, ""},
      {{"--out="}, "", false, ""},
      {{"-o", "a.bdf", "--trigger"}, "a.bdf", true, ""},
      {{"--out", "a", "--out", "b"}, "b", false, ""},
      {{"--out", "--trigger"}, "--trigger", false, ""},
      {{"--out"}, "-", false, "option '--out' needs a value (FILE)"},
      {{"--trigger=1"}, "-", false, "option '--trigger' takes no value"},
      {{"--bogus"}, "-", false, "unknown option '--bogus'"},
      {{"--bogus=3"}, "-", false, "unknown option '--bogus'"},
      {{"-x"}, "-", false, "unknown option '-x'"},
      {{"stray"}, "-", false, "unexpected argument 'stray'"},
      {{"--"}, "-", false, "unexpected argument '--'"},
  };
  for (const ParseCase& c : cases) {
    std::string error;
    auto parsed = ParseOptions(kSpecs, c.arguments, &error);
    SCOPED_TRACE(c.arguments.front());
    // Checked fatally and before any use of the result; a mismatch ends the whole test, so later
    // cases do not run.
    ASSERT_EQ(parsed.has_value(), c.error.empty()) << error;
    EXPECT_EQ(error, c.error);
    // A refused case has no options to query, so its out and trigger columns are not compared.
    if (!parsed) continue;
    // The "-" keeps an absent option apart from "--out=", which is present with an empty value.
    EXPECT_EQ(parsed->Value("out").value_or("-"), c.out);
    EXPECT_EQ(parsed->Has("trigger"), c.trigger);
    EXPECT_FALSE(parsed->help_requested());
  }
}

TEST(OptionsTest, HelpIsKnownToEveryCommand) {
  std::string error;
  for (const char* help : {"-h", "--help"}) {
    auto parsed = ParseOptions({}, {help}, &error);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->help_requested());
  }
}

TEST(OptionsTest, NumberListsKeepOrderAndRefuseRepeats) {
  // Ranges expand in place and the order written is kept: "12,3" stays 12, 3 and is not sorted.
  EXPECT_EQ(ParseNumberList("1-4,7", 1, 16), (std::vector<int>{1, 2, 3, 4, 7}));
  EXPECT_EQ(ParseNumberList("12,3", 1, 16), (std::vector<int>{12, 3}));
  EXPECT_EQ(ParseNumberList("16", 1, 16), (std::vector<int>{16}));
  // A repeat counts even when a range hides it: "1-3,2" names 2 twice. Descending and open ranges
  // are refused, not reordered or completed.
  for (const char* bad : {"", "0", "17", "1,1", "1-3,2", "4-2", "1-", "-3",
                          "1,,2", "1,", "a", "1.5", " 1"})
    EXPECT_FALSE(ParseNumberList(bad, 1, 16)) << bad;
}

TEST(OptionsTest, NumbersMustBeWholeAndWithinBounds) {
  // Both bounds are inclusive: 38400 equals the upper one here and -1 the lower one below.
  EXPECT_EQ(ParseInteger("38400", 1, 38400), 38400);
  EXPECT_EQ(ParseInteger("-1", -1, 5), -1);
  for (const char* bad : {"", "38401", "0", "12x", "0x10", "1e3", " 5"})
    EXPECT_FALSE(ParseInteger(bad, 1, 38400)) << bad;
  EXPECT_EQ(ParseNumber("2.5", 0, 10), 2.5);
  // A nan compares false with both bounds, so a plain range comparison alone could let it through.
  for (const char* bad : {"", "nan", "inf", "11", "2,5"})
    EXPECT_FALSE(ParseNumber(bad, 0, 10)) << bad;
}

}  // namespace
}  // namespace tervola::tool
