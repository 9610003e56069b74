/*
 * Turns the Lab Streaming Layer options into an LslRequest and refuses, before a session is
 * touched, what this build cannot do. TERVOLA_WITH_LSL decides both the answer of LslBuilt and
 * whether the placeholder AddLslSinks at the end is compiled; a program may link only one
 * definition of that function.
 */
#include "lsl_publisher.h"

namespace tervola::tool {

bool LslBuilt() {
#ifdef TERVOLA_WITH_LSL
  return true;
#else
  return false;
#endif
}

std::vector<OptionSpec> LslOptions() {
  return {
      {"lsl", 0, "",
       "publish the samples and markers on the Lab Streaming Layer (anyone on "
       "the network can read them)"},
      {"lsl-name", 0, "NAME",
       "the LSL stream's name (default \"tervola SERIAL\")"},
      {"lsl-markers", 0, "PREDICATE",
       "take in the markers of LSL streams that match, such as "
       "\"type='Markers'\" or \"name='PsychoPy'\", as annotations"},
  };
}

std::optional<LslRequest> ReadLslRequest(const ParsedOptions& options,
                                         const Console& console, bool publish) {
  LslRequest request;
  request.publish = publish || options.Has("lsl");
  request.name = options.Value("lsl-name").value_or("");
  request.markers_predicate = options.Value("lsl-markers").value_or("");
  // Where the caller sets `publish`, a name is accepted without --lsl.
  if (!request.name.empty() && !request.publish) {
    console.Error("--lsl-name names the stream of --lsl: give --lsl too");
    return std::nullopt;
  }
  // Options that ask for neither publishing nor markers pass in any build, so a returned request
  // may be one with nothing to do.
  if ((request.publish || !request.markers_predicate.empty()) && !LslBuilt()) {
    console.Error(
        "this tervola was built without liblsl: no Lab Streaming Layer");
    return std::nullopt;
  }
  // Labels given by the user take precedence over those of the montage.
  request.labels_from_montage = !options.Has("labels");
  request.montage = options.Value("montage").value_or("10-20");
  return request;
}

#ifndef TERVOLA_WITH_LSL
// Never called: ReadLslRequest refuses every request of such a tool.
std::unique_ptr<LslPublisher> AddLslSinks(const LslRequest&, const RecordPlan&,
                                          session::Session&, const Console&) {
  return nullptr;
}
#endif

}  // namespace tervola::tool
