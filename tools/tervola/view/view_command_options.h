// The view command with the given way to run it: the live view, or the
// message of a build without it.
#pragma once

#include "command.h"

namespace tervola::tool {

Command ViewCommandRunning(int (*run)(const ParsedOptions& options,
                                      const Console& console));

}  // namespace tervola::tool
