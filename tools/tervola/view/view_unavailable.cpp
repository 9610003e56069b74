// `tervola view` in a build without the live view: the command is known,
// takes its options, and says in one line why it does not run.
#include "command.h"
#include "view/view_command_options.h"

#ifndef TERVOLA_VIEW_MISSING
#error "the build names what the live view lacked (TERVOLA_VIEW_MISSING)"
#endif

namespace tervola::tool {
namespace {

int ReportViewUnavailable(const ParsedOptions&, const Console& console) {
  console.Error("the live view is not part of this build (" TERVOLA_VIEW_MISSING
                ")");
  return kExitFailure;
}

}  // namespace

Command ViewCommand() { return ViewCommandRunning(ReportViewUnavailable); }

}  // namespace tervola::tool
