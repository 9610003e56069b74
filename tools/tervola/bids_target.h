// Where a recording goes in a BIDS dataset, as `tervola record --bids`,
// `tervola view --bids` and `tervola bids` take it from their options.
#pragma once

#include <optional>
#include <vector>

#include "bids/convert.h"
#include "console.h"
#include "options.h"

namespace tervola::tool {

// The options that name the dataset and the recording's place in it
// (--bids, --session, --task, --run, --acq, --line-frequency, --age);
// --subject, --sex, --birthdate and --force are the commands' own.
std::vector<OptionSpec> BidsOptions();

// None when --bids is not given. Otherwise the target, or none after
// saying why an option is wrong (`*status` the exit code): --subject and
// --task are required, and every label is letters and digits only.
std::optional<bids::Target> ReadBidsTarget(const ParsedOptions& options,
                                           const Console& console, int* status);

// --impedance-first and --bad-above, which need --bids (`bids_given`):
// false after saying why they are wrong.
bool ReadImpedanceFirst(const ParsedOptions& options, const Console& console,
                        bool bids_given, bool* impedance_first,
                        std::optional<double>* bad_above_kohm);

}  // namespace tervola::tool
