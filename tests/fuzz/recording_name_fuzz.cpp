// libFuzzer target: any text as the file name a page gives a recording. A
// name accepted must stay a plain name in the recording folder that reads
// as what it is: no path, no hidden file, no control or direction
// character, no space at either end, a .bdf or .edf ending.
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "view/recording_name.h"

namespace {

void Check(bool condition, const char* what) {
  tervola::fuzz::Check(condition, "recording name", what);
}

bool EndsWithFormat(const std::string& name) {
  if (name.size() <= 4) return false;
  std::string ending = name.substr(name.size() - 4);
  for (char& c : ending) c = static_cast<char>(c | 0x20);
  return ending == ".bdf" || ending == ".edf";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  if (!tervola::tool::RecordingNameProblem(name).empty()) return 0;
  Check(name.size() <= 200, "length");
  Check(name.find_first_of("/\\") == std::string::npos, "a path");
  Check(name.front() != '.', "a hidden file");
  Check(name.front() != ' ' && name.back() != ' ', "a space at an end");
  for (unsigned char c : name) Check(c >= 0x20 && c != 0x7f, "a control");
  for (std::string_view control :
       {"\u061C", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D",
        "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"})
    Check(name.find(control) == std::string::npos, "a direction character");
  Check(EndsWithFormat(name), "the ending");
  return 0;
}
