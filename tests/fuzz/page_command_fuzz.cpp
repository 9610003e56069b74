// libFuzzer target: any text as a command a page sends over its WebSocket.
// A command is refused with a reason, or asks one thing: a spectrum limit
// above 0, or a request whose fields are what the session may take as
// they are: a marker of UTF-8 text cut to its length between characters,
// a recording under a name the folder takes with subject fields a file
// header holds.
#include <string>

#include "fuzz_check.h"
#include "view/page_command.h"
#include "view/recording_name.h"

namespace {

using namespace tervola::tool;

void Check(bool condition, const char* what) {
  tervola::fuzz::Check(condition, "page command", what);
}

bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
        return false;
    at += length;
  }
  return true;
}

bool IsHeaderText(const std::string& text) {
  if (text.size() > 80) return false;
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Subject given{"S01", "", 0, ""};
  const PageCommand command = ReadPageCommand(
      std::string(reinterpret_cast<const char*>(data), size), given);
  const int asked = !command.refused.empty() + command.request.has_value() +
                    command.spectrum_limit_hz.has_value();
  Check(asked == 1, "refused, a request or a spectrum limit: one of them");
  if (command.spectrum_limit_hz)
    Check(*command.spectrum_limit_hz > 0, "a spectrum limit not above 0");
  if (!command.request) return 0;
  const Request& request = *command.request;
  switch (request.kind) {
    case Request::kMarker:
      Check(!request.text.empty(), "an empty marker");
      Check(request.text.size() <= kPageMarkerBytes, "a marker too long");
      Check(IsUtf8(request.text), "a marker cut inside a character");
      break;
    case Request::kStartRecording: {
      const Subject& subject = request.subject;
      Check(RecordingNameProblem(request.text).empty(), "a name refused");
      Check(IsHeaderText(subject.code) && IsHeaderText(subject.name),
            "a subject field a header cannot hold");
      Check(subject.sex == 0 || subject.sex == 'M' || subject.sex == 'F',
            "a sex neither M nor F");
      Check(subject.birthdate.empty() || IsBirthdate(subject.birthdate),
            "a birth date that is none");
      break;
    }
    case Request::kStopRecording:
    case Request::kImpedance:
      Check(request.text.empty(), "a text with a request that takes none");
      break;
  }
  return 0;
}
