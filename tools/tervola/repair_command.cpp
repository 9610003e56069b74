// tervola repair: a recording that a crash left under its temporary name,
// made readable.
#include <cstdio>

#include "biosignal_file.h"
#include "command.h"
#include "console.h"

namespace tervola::tool {
namespace {

// Takes the path from the first operand and leaves the work to RepairFile, which returns nothing
// on failure and puts the reason in `error`. The exit code tells the cases apart: kExitUsage
// before a file is touched, kExitFailure when the repair did not succeed, kExitSuccess once the
// result is printed.
int RunRepair(const ParsedOptions& options, const Console& console) {
  if (options.operands().empty()) {
    console.Error("name the file to repair, such as 'recording.bdf.part'");
    return kExitUsage;
  }
  const std::string& path = options.operands().front();
  std::string error;
  auto repaired = RepairFile(path, &error);
  if (!repaired) {
    console.Error(error);
    return kExitFailure;
  }
  // Stays empty when nothing was cut, so the last %s of the report adds nothing. With 120 bytes
  // cut the report ends in "; the 120 bytes of an incomplete data record at its end were cut off".
  std::string cut;
  if (repaired->bytes_cut > 0)
    cut = "; the " + std::to_string(repaired->bytes_cut) +
          " bytes of an incomplete data record at its end were cut off";
  std::fprintf(console.out,
               "repaired '%s' (%s): %llu data records, %.1f s; the header "
               "said '%s'%s\n",
               path.c_str(), FormatName(repaired->format),
               static_cast<unsigned long long>(repaired->records),
               repaired->seconds, repaired->count_before.c_str(), cut.c_str());
  return kExitSuccess;
}

}  // namespace

// The values are matched to the fields of Command by position, so their order must follow its
// declaration; the empty braces stand for no options.
Command RepairCommand() {
  return {
      "repair",
      "FILE",
      "make a recording that a crash left unfinished readable",
      "A recording that ended in a crash (a power cut, kill -9) stays under\n"
      "its temporary name, FILE.part. Recordings count their data records\n"
      "in the header as they go; for a file whose header does not (one of\n"
      "an older version, or a crash between two counts) this counts the\n"
      "whole data records, cuts off an incomplete one at the end and\n"
      "writes the count into the header, in place. Markers are written at\n"
      "the end of a recording and are not in such a file. Only BDF+ and\n"
      "EDF+ files written by tervola are repaired; a symbolic link is not\n"
      "followed.\n",
      {},
      RunRepair,
      1};
}

}  // namespace tervola::tool
