// The file names a page may give a recording.
#pragma once

#include <string>

namespace tervola::tool {

// Why a file name from the page is not a name in the recording folder, or
// empty when it is one. The name is UTF-8 (the page's JSON is).
std::string RecordingNameProblem(const std::string& name);

}  // namespace tervola::tool
