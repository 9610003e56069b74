/*
 * Runs a name through a chain of tests and returns the message of the first that fails, or an
 * empty string when all pass. Later tests rely on earlier ones, so their order matters.
 */
#include "view/recording_name.h"

#include <string_view>

namespace tervola::tool {
namespace {

// Characters that reorder the text around them: a name shown with them can
// read as another, such as "gpj.exe" for "exe.jpg".
constexpr std::string_view kBidiControls[] = {
    "\u061C",                                          // ALM
    "\u200E", "\u200F",                                // LRM, RLM
    "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",  // embeddings
    "\u2066", "\u2067", "\u2068", "\u2069"};           // isolates

}  // namespace

std::string RecordingNameProblem(const std::string& name) {
  // Must come first: front() and back() below are undefined on an empty string.
  if (name.empty()) return "the recording needs a file name";
  if (name.size() > 200) return "the file name is too long";
  if (name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return "a file name, not a path: the file goes into the recording folder";
  if (name.front() == '.') return "the file name may not begin with '.'";
  if (name.front() == ' ' || name.back() == ' ')
    return "the file name may not begin or end with a space";
  // Unsigned, because where char is signed the bytes of non-ASCII letters would be negative and
  // count as below 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return "the file name has a control character";
  for (std::string_view control : kBidiControls)
    if (name.find(control) != std::string::npos)
      return "the file name has a character that changes the direction of "
             "text";
  auto ends_with = [&](std::string_view ending) {
    if (name.size() <= ending.size()) return false;
    // Setting bit 0x20 turns 'B' (0x42) into 'b' (0x62) and leaves '.' (0x2E) alone, so "a.BDF"
    // passes. It would also turn 0x0E into '.', but control characters are refused above.
    for (size_t i = 0; i < ending.size(); ++i)
      if ((name[name.size() - ending.size() + i] | 0x20) != ending[i])
        return false;
    return true;
  };
  if (!ends_with(".bdf") && !ends_with(".edf"))
    return "the file name must end in .bdf (BDF+) or .edf (EDF+)";
  return "";
}

}  // namespace tervola::tool
