// The commands a page sends over its WebSocket, read and checked apart
// from the session that carries them out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "biosignal_file.h"

namespace tervola::tool {

// A marker from a page is cut to this many bytes, between characters.
constexpr size_t kPageMarkerBytes = 40;

// Requests from the pages, carried out on the stream's thread.
struct Request {
  enum Kind { kMarker, kStartRecording, kStopRecording, kImpedance } kind;
  std::string text;  // the marker, or the recording's file name
  Subject subject;   // of a recording
};

// What one command asks: a request, a new spectrum limit, or neither with
// the reason it is refused.
struct PageCommand {
  std::string refused;
  std::optional<Request> request;
  std::optional<double> spectrum_limit_hz;  // above 0
};

// Reads a command's JSON text; a recording's subject starts from
// `subject` and takes the fields the command gives.
PageCommand ReadPageCommand(const std::string& text, const Subject& subject);

}  // namespace tervola::tool
