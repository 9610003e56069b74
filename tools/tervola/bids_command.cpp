// tervola bids: a recording made before, into a BIDS dataset.
#include "bids/convert.h"
#include "bids_target.h"
#include "command.h"

namespace tervola::tool {
namespace {

// A missing --in or --bids ends with kExitUsage before any file is touched, while a conversion
// that fails ends with kExitFailure.
int RunBids(const ParsedOptions& options, const Console& console) {
  auto in = options.Value("in");
  if (!in || in->empty()) {
    console.Error("--in FILE names the recording to convert");
    return kExitUsage;
  }
  // Only the presence of --bids is tested at this point, not its value.
  if (!options.Has("bids")) {
    console.Error("--bids ROOT names the dataset");
    return kExitUsage;
  }
  int status = kExitSuccess;
  auto target = ReadBidsTarget(options, console, &status);
  // Without a target, the exit status is whatever ReadBidsTarget left in `status`.
  if (!target) return status;
  std::string error, data_file;
  if (!bids::ConvertFile(*in, *target, {}, &data_file, &error)) {
    console.Error(error);
    return kExitFailure;
  }
  // `data_file` is an output of the conversion, so the new name can be shown only after it has
  // succeeded.
  console.Note("'" + *in + "' is now '" + data_file + "'");
  return kExitSuccess;
}

}  // namespace

Command BidsCommand() {
  std::vector<OptionSpec> options = {
      {"in", 'i', "FILE", "the BDF+/EDF+ recording to convert"},
      {"subject", 0, "LABEL", "the BIDS subject, required"},
      {"sex", 0, "M|F", "the subject's sex (default: the file's)"},
      {"force", 0, "", "replace the recording when the dataset holds it"},
  };
  // The list above lacks --bids and --task, which the usage line names; they come from
  // BidsOptions, so a change there also changes this command.
  for (const OptionSpec& entry : BidsOptions()) options.push_back(entry);
  return {
      "bids",
      "--in FILE --bids ROOT --subject LABEL --task LABEL [options]",
      "convert a recording into a BIDS dataset",
      "Copies a BDF+/EDF+ recording into the BIDS dataset under ROOT under\n"
      "its BIDS name and writes its sidecars from the file's header and\n"
      "annotations: the channels and filters, the events (every\n"
      "annotation, triggers and markers), the electrodes' positions for\n"
      "10-20 labels, and its rows in participants.tsv and the session's\n"
      "scans table, which are extended, never rewritten. A recording the\n"
      "dataset holds already is kept unless --force.\n",
      options,
      RunBids};
}

}  // namespace tervola::tool
