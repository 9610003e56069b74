/*
 * Translates one JSON text from the page into a PageCommand and carries nothing out itself. The
 * result holds a request, a spectrum limit or the reason for a refusal. Fields are checked for
 * presence and type before they are read, so malformed input ends in a refusal or a default rather
 * than an exception.
 */
#include "view/page_command.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "view/recording_name.h"

namespace tervola::tool {
namespace {

using nlohmann::json;

// Why the subject fields of a recording started on the page cannot go into
// a file header, or empty when they can; `subject` takes them.
std::string ReadSubject(const json& fields, Subject* subject) {
  // Null is accepted and leaves the subject as it was, as does a missing key for its own field. A
  // refusal can come after earlier fields were already stored, so the caller has to discard the
  // subject then.
  if (fields.is_null()) return "";
  if (!fields.is_object()) return "the subject is a set of fields";
  const std::pair<const char*, std::string*> texts[] = {
      {"code", &subject->code}, {"name", &subject->name}};
  for (auto [key, field] : texts) {
    if (!fields.contains(key)) continue;
    if (!fields[key].is_string()) return std::string(key) + " is a text";
    const std::string text = fields[key];
    if (text.size() > 80)
      return std::string("the subject's ") + key + " is too long";
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, so
    // below 0x20, or at least 0x7F.
    for (char c : text)
      if (c < 0x20 || c >= 0x7F)
        return std::string("the subject's ") + key +
               " takes printable ASCII text";
    *field = text;
  }
  if (fields.contains("sex")) {
    // The question mark stands in for a value that is not a text and fails the test below. An
    // empty text passes and leaves the sex unchanged.
    const std::string sex =
        fields["sex"].is_string() ? fields["sex"].get<std::string>() : "?";
    if (sex == "M" || sex == "F")
      subject->sex = sex[0];
    else if (!sex.empty())
      return "the subject's sex is M or F";
  }
  if (fields.contains("birthdate")) {
    const std::string date = fields["birthdate"].is_string()
                                 ? fields["birthdate"].get<std::string>()
                                 : "?";
    if (!date.empty() && !IsBirthdate(date))
      return "the birth date is YYYY-MM-DD";
    // Unlike the sex, an empty birth date is stored and clears the one given before.
    subject->birthdate = date;
  }
  return "";
}

PageCommand Refused(std::string reason) {
  PageCommand command;
  command.refused = std::move(reason);
  return command;
}

PageCommand Asks(Request request) {
  PageCommand command;
  command.request = std::move(request);
  return command;
}

}  // namespace

PageCommand ReadPageCommand(const std::string& text, const Subject& subject) {
  // With exceptions turned off, a syntax error yields a discarded value, which is not an object
  // and is refused below.
  const json command = json::parse(text, nullptr, false);
  if (!command.is_object() || !command.contains("cmd") ||
      !command["cmd"].is_string())
    return Refused("not a command");
  const std::string name = command["cmd"];
  auto text_of = [&](const char* key) {
    return command.contains(key) && command[key].is_string()
               ? command[key].get<std::string>()
               : std::string();
  };
  auto number_of = [&](const char* key) {
    return command.contains(key) && command[key].is_number()
               ? command[key].get<double>()
               : std::nan("");
  };
  if (name == "spectrum") {
    const double limit = number_of("limit_hz");
    // Written as a negation so that the NaN of a missing or non-numeric limit is refused too.
    if (!(limit > 0)) return Refused("spectrum needs limit_hz above 0");
    PageCommand spectrum;
    spectrum.spectrum_limit_hz = limit;
    return spectrum;
  }
  if (name == "marker") {
    std::string marker = text_of("text");
    if (marker.empty()) return Refused("a marker needs a text");
    // Shortens a long marker without splitting a UTF-8 character. If the limit falls between the
    // bytes C3 and A9 of one letter, the byte at the cut is a continuation byte, so the cut moves
    // back before C3. A marker within the limit is left whole.
    size_t cut = std::min(marker.size(), kPageMarkerBytes);
    while (cut > 0 && cut < marker.size() && (marker[cut] & 0xC0) == 0x80)
      --cut;
    marker.resize(cut);
    return Asks({Request::kMarker, marker, {}});
  }
  if (name == "record") {
    const std::string file = text_of("name");
    if (std::string problem = RecordingNameProblem(file); !problem.empty())
      return Refused(problem);
    // The page's fields go over a copy of the caller's subject, so those it omits keep their
    // values and a refusal discards the copy.
    Subject given = subject;
    if (command.contains("subject"))
      if (std::string problem = ReadSubject(command["subject"], &given);
          !problem.empty())
        return Refused(problem);
    return Asks({Request::kStartRecording, file, given});
  }
  if (name == "stop") return Asks({Request::kStopRecording, "", {}});
  if (name == "impedance") return Asks({Request::kImpedance, "", {}});
  return Refused("unknown command '" + name + "'");
}

}  // namespace tervola::tool
