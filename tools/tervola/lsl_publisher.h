// The session on the Lab Streaming Layer, for `tervola stream` and the
// --lsl options of record and view: the outlet of the samples and markers,
// and the marker streams of other programs, whose markers the session
// places like its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "options.h"
#include "session/session.h"

namespace tervola::tool {

struct RecordPlan;

struct LslRequest {
  bool publish = false;
  std::string name;               // empty: "tervola <serial>"
  std::string markers_predicate;  // empty: no marker streams are taken in
  bool labels_from_montage = false;
  std::string montage;
};

// Whether this tool was built with liblsl.
bool LslBuilt();

// --lsl, --lsl-name, --lsl-markers.
std::vector<OptionSpec> LslOptions();

// The request the options make (`publish` always for `tervola stream`);
// none, after saying why, when they ask for LSL of a tool built without.
std::optional<LslRequest> ReadLslRequest(const ParsedOptions& options,
                                         const Console& console, bool publish);

class LslPublisher {
 public:
  virtual ~LslPublisher() = default;
  // What happened to the markers of other programs, after the session.
  virtual void Report() = 0;
};

// The sinks of a request, added to `session`; they live as long as the
// publisher.
std::unique_ptr<LslPublisher> AddLslSinks(const LslRequest& request,
                                          const RecordPlan& plan,
                                          session::Session& session,
                                          const Console& console);

}  // namespace tervola::tool
