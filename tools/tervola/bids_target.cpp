/*
 * Turns parsed command-line options into a recording's place in a BIDS dataset and the impedance
 * settings that go with it. Each reader stops at the first option it rejects, after printing one
 * message. ReadBidsTarget returns nothing both when --bids is absent and when an option is wrong,
 * so the caller tells the two apart by `*status`, which stays untouched when a target is returned.
 * ReadImpedanceFirst reports by its return value alone and relies on the caller to say whether
 * --bids was given.
 */
#include "bids_target.h"

#include "biosignal_file.h"

namespace tervola::tool {

std::vector<OptionSpec> BidsOptions() {
  return {
      {"bids", 0, "ROOT", "into the BIDS dataset under ROOT (made if missing)"},
      {"session", 0, "LABEL", "the BIDS session (default: none)"},
      {"task", 0, "LABEL", "the BIDS task, required with --bids"},
      {"run", 0, "N", "the BIDS run number (default: none)"},
      {"acq", 0, "LABEL", "the BIDS acquisition label (default: none)"},
      {"line-frequency", 0, "HZ",
       "the power line's frequency (default: the notch filter's)"},
      {"age", 0, "YEARS", "the subject's age (default: from --birthdate)"},
  };
}

std::optional<bids::Target> ReadBidsTarget(const ParsedOptions& options,
                                           const Console& console,
                                           int* status) {
  auto root = options.Value("bids");
  auto fail = [&](const std::string& message) {
    console.Error(message);
    *status = kExitUsage;
    return std::nullopt;
  };
  if (!root) {
    // Without --bids the rest of the group would have no effect, so giving one of them is a usage
    // error rather than being ignored.
    for (const OptionSpec& option : BidsOptions())
      if (options.Has(option.name))
        return fail("--" + std::string(option.name) + " needs --bids ROOT");
    *status = kExitSuccess;
    return std::nullopt;
  }
  if (root->empty()) return fail("--bids needs the dataset's folder");
  bids::Target target;
  target.root = *root;
  target.replace = options.Has("force");
  target.entities.subject = options.Value("subject").value_or("");
  target.entities.session = options.Value("session").value_or("");
  target.entities.task = options.Value("task").value_or("");
  target.entities.acquisition = options.Value("acq").value_or("");
  target.entities.run = options.Value("run").value_or("");
  if (target.entities.subject.empty())
    return fail("--bids needs --subject LABEL (letters and digits)");
  if (target.entities.task.empty())
    return fail("--bids needs --task LABEL (letters and digits)");
  // Runs after the two checks for empty labels, so a missing --subject or --task gets the message
  // that names the option.
  if (std::string why = bids::EntitiesError(target.entities); !why.empty())
    return fail(why);
  if (auto text = options.Value("line-frequency")) {
    target.line_frequency_hz = ParseNumber(*text, 1, 1000);
    if (!target.line_frequency_hz)
      return fail("--line-frequency needs a frequency in Hz, not '" + *text +
                  "'");
  }
  if (auto text = options.Value("age")) {
    auto age = ParseInteger(*text, 0, 150);
    if (!age) return fail("--age needs whole years, not '" + *text + "'");
    target.age_years = static_cast<int>(*age);
  }
  if (auto sex = options.Value("sex")) {
    if (*sex != "M" && *sex != "F") return fail("--sex needs M or F");
    target.sex = *sex;
  }
  target.software_version = TERVOLA_VERSION;
  return target;
}

bool ReadImpedanceFirst(const ParsedOptions& options, const Console& console,
                        bool bids_given, bool* impedance_first,
                        std::optional<double>* bad_above_kohm) {
  *impedance_first = options.Has("impedance-first");
  auto text = options.Value("bad-above");
  if (!bids_given && (*impedance_first || text)) {
    console.Error("--impedance-first measures into a dataset: give --bids");
    return false;
  }
  // Without --bad-above the caller's limit is left as it was, so it must be initialised before the
  // call.
  if (!text) return true;
  *bad_above_kohm = ParseNumber(*text, 0, 1e9);
  if (!*bad_above_kohm) {
    console.Error("--bad-above needs a value in kOhm, not '" + *text + "'");
    return false;
  }
  // The limit has already been stored by now, so `*bad_above_kohm` can hold a value although the
  // result is false.
  if (!*impedance_first) {
    console.Error("--bad-above judges the impedances of --impedance-first");
    return false;
  }
  return true;
}

}  // namespace tervola::tool
