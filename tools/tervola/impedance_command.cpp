// tervola impedance: measures electrode impedances and judges them.
#include <cmath>
#include <cstdlib>

#include "amplifier.h"
#include "command.h"
#include "impedance.h"

namespace tervola::tool {
namespace {

// The library computes a negative impedance when less of the test signal
// comes back than even a short circuit returns; far below zero means that
// none came back.
constexpr double kNoSignalBelowOhm = -1000;

}  // namespace

// The upper bounds of good and fair are inclusive, but the open threshold itself is already open:
// by default 10 kOhm is good, 25 is fair, 499.9 is poor and 500 is open. Values from -1000 ohm up
// to zero count as good, since they lie below the first bound.
Verdict Judge(double ohm, const Thresholds& thresholds) {
  // NaN has to be caught first: it fails each comparison below and would come out as open.
  if (std::isnan(ohm) || ohm < kNoSignalBelowOhm) return Verdict::kNoSignal;
  const double kohm = ohm / 1000;
  if (kohm <= thresholds.good_kohm) return Verdict::kGood;
  if (kohm <= thresholds.fair_kohm) return Verdict::kFair;
  if (kohm < thresholds.open_kohm) return Verdict::kPoor;
  return Verdict::kOpen;
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kGood:
      return "good";
    case Verdict::kFair:
      return "fair";
    case Verdict::kPoor:
      return "poor";
    case Verdict::kOpen:
      return "open";
    case Verdict::kNoSignal:
      return "no signal";
  }
  // Reached only by a value that is none of the enumerators. Without a default label, a compiler
  // can warn when a new verdict has no case here.
  return "";
}

namespace {

// Terminal escape sequences: green, yellow, red and bold red. They stay in effect until a reset,
// so the caller must print one after the verdict.
const char* VerdictColour(Verdict verdict) {
  switch (verdict) {
    case Verdict::kGood:
      return "\033[32m";
    case Verdict::kFair:
      return "\033[33m";
    case Verdict::kPoor:
      return "\033[31m";
    case Verdict::kOpen:
    case Verdict::kNoSignal:
      return "\033[1;31m";
  }
  return "";
}

// Electrodes 17 to 20 are the extra electrode of each group of four
// channels.
std::string ElectrodeName(int electrode) {
  if (electrode <= 16) return std::to_string(electrode);
  // The first channel of the group: 17 gives 1 and "17 (group 1-4)", 20 gives 13 and "20 (group
  // 13-16)".
  const int first = 4 * (electrode - 17) + 1;
  return std::to_string(electrode) + " (group " + std::to_string(first) + "-" +
         std::to_string(first + 3) + ")";
}

// One decimal is for display only, while Judge sees the full value: 10040 ohm prints as "10.0" and
// is still fair under the default thresholds.
std::string Kiloohm(double ohm) {
  // Spelled out here because the C standard lets printf write either "inf" or "infinity".
  if (std::isinf(ohm) && ohm > 0) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ohm / 1000);
  return text;
}

}  // namespace

// The column widths must match those of the rows in PrintImpedance.
void PrintImpedanceHeader(const Console& console) {
  std::fprintf(console.out, "%-16s  %10s  %s\n", "electrode", "kOhm",
               "verdict");
  // Flushed so that the header appears before the first measurement, also when the output is a
  // pipe.
  std::fflush(console.out);
}

void PrintImpedance(const Console& console, int electrode, double ohm,
                    const Thresholds& thresholds) {
  // The mere presence of NO_COLOR turns colour off, even with an empty value. The escape codes
  // surround the last column, so they do not disturb the alignment.
  const bool colour =
      console.out_is_terminal && std::getenv("NO_COLOR") == nullptr;
  const Verdict verdict = Judge(ohm, thresholds);
  std::fprintf(console.out, "%-16s  %10s  %s%s%s\n",
               ElectrodeName(electrode).c_str(), Kiloohm(ohm).c_str(),
               colour ? VerdictColour(verdict) : "", VerdictName(verdict),
               colour ? "\033[0m" : "");
  std::fflush(console.out);
}

namespace {

// An option that was not given leaves the default in `value` and counts as success; false means
// that a given text was no number in range, and the error has been printed.
bool ReadThreshold(const ParsedOptions& options, const char* name,
                   double* value, const Console& console) {
  auto text = options.Value(name);
  if (!text) return true;
  auto number = ParseNumber(*text, 0, 1e9);
  if (!number) {
    console.Error(std::string("--") + name + " needs a value in kOhm, not '" +
                  *text + "'");
    return false;
  }
  *value = *number;
  return true;
}

int RunImpedance(const ParsedOptions& options, const Console& console) {
  std::vector<int> electrodes;
  for (int e = 1; e <= 20; ++e) electrodes.push_back(e);
  // The list replaces the default of all twenty. Its order is kept, so "17,1-2" measures 17, then
  // 1, then 2; a number given twice is refused.
  if (auto text = options.Value("electrodes")) {
    auto list = ParseNumberList(*text, 1, 20);
    if (!list) {
      console.Error(
          "--electrodes needs electrode numbers 1 to 20 such as "
          "'1-8,17', not '" +
          *text + "'");
      return kExitUsage;
    }
    electrodes = *list;
  }
  Thresholds thresholds;
  if (!ReadThreshold(options, "good", &thresholds.good_kohm, console) ||
      !ReadThreshold(options, "fair", &thresholds.fair_kohm, console) ||
      !ReadThreshold(options, "open", &thresholds.open_kohm, console))
    return kExitUsage;
  // Checked after all three are read, because a given threshold must also fit the defaults of the
  // others: --good 30 alone is refused, since fair stays at 25. Good may equal fair, which leaves
  // no value with the verdict fair.
  if (!(thresholds.good_kohm <= thresholds.fair_kohm &&
        thresholds.fair_kohm < thresholds.open_kohm)) {
    console.Error("the thresholds must rise: --good <= --fair < --open");
    return kExitUsage;
  }

  // Several listed are measured one after the other, each under its name.
  return RunOnEachChosenAmplifier(
      options, console, [&](const Amplifier& amplifier, bool several) {
        PrintImpedanceHeader(console);
        for (int electrode : electrodes) {
          double ohm = 0;
          // The amplifier is named in the message only when several are measured.
          const std::string what =
              (several ? AmplifierName(amplifier.info()) + ": "
                       : std::string()) +
              "measuring electrode " + std::to_string(electrode);
          // The first failure ends the measurement of this amplifier; the rows printed so far
          // stay.
          if (!Checked(console, what, [&] {
                return OM_GetImpedance(amplifier.handle(),
                                       static_cast<uint8_t>(electrode), &ohm);
              }))
            return kExitFailure;
          PrintImpedance(console, electrode, ohm, thresholds);
        }
        return kExitSuccess;
      });
}

}  // namespace

Command ImpedanceCommand() {
  // The defaults in these help texts repeat the initial values in Thresholds and must change along
  // with them.
  std::vector<OptionSpec> options = {
      {"electrodes", 'e', "LIST",
       "electrodes to measure, such as 1-8,17 (default 1-20)"},
      {"good", 0, "KOHM", "good up to this impedance (default 10)"},
      {"fair", 0, "KOHM", "fair up to this impedance (default 25)"},
      {"open", 0, "KOHM", "open from this impedance on (default 500)"},
  };
  for (const OptionSpec& entry : AmplifierOptions()) options.push_back(entry);
  return {"impedance",
          "[--electrodes LIST] [options]",
          "measure electrode impedances and judge them",
          "Measures each electrode in turn (about one second each) and prints\n"
          "its impedance in kOhm with a verdict: good, fair, poor (up to the\n"
          "open threshold), open, or 'no signal' when the test signal did not\n"
          "come back. Electrodes 1-16 belong to channels 1-16; electrodes\n"
          "17-20 are the extra electrode of channels 1-4, 5-8, 9-12 and\n"
          "13-16. The measurement leaves the amplifier configured for it.\n",
          options,
          RunImpedance};
}

}  // namespace tervola::tool
