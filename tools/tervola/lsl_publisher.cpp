/*
 * Connects a recording session to the Lab Streaming Layer. Publisher creates an outlet, a marker
 * inlet or both, as the request asks, and registers them as sinks of the session, which drives
 * them from then on. Markers that the inlet receives go back into the session through Mark. Report
 * is meant for after the session, when the inlet's counts are final.
 */
#include "lsl_publisher.h"

#include <cstdlib>

#include "catalogue.h"
#include "lsl_sink/marker_inlet.h"
#include "lsl_sink/outlet_sink.h"
#include "record_plan.h"

namespace tervola::tool {
namespace {

// The filters of the plan as the stream's description gives them.
std::vector<lsl_sink::FilterInEffect> FiltersOf(const RecordPlan& plan) {
  std::vector<lsl_sink::FilterInEffect> filters;
  for (auto [index, kind, lsl_kind] :
       {std::tuple{plan.bandpass, FilterKind::kBandpass,
                   lsl_sink::FilterInEffect::Kind::kBandpass},
        {plan.notch, FilterKind::kNotch,
         lsl_sink::FilterInEffect::Kind::kNotch}}) {
    // A negative index stands for no filter of this kind; one beyond the catalogue is left out of
    // the description without an error.
    if (index < 0) continue;
    const auto catalogue = ReadCatalogue(kind);
    if (static_cast<size_t>(index) >= catalogue.size()) continue;
    const auto& filter = catalogue[static_cast<size_t>(index)];
    filters.push_back({lsl_kind, filter.value[kLowerCutOff],
                       filter.value[kUpperCutOff],
                       static_cast<int>(filter.value[kOrder])});
  }
  return filters;
}

// The session is handed the addresses of the two optional members, so the object must stay in
// place while the session uses them. AddLslSinks therefore builds it on the heap and returns only
// the pointer.
class Publisher : public LslPublisher {
 public:
  Publisher(const LslRequest& request, const RecordPlan& plan,
            session::Session& session, const Console& console)
      : console_(console) {
    lsl_sink::OutletSettings settings;
    settings.name = request.name;
    if (request.labels_from_montage && request.montage == "10-20")
      settings.labelscheme = "10-20";
    settings.filters = FiltersOf(plan);
    if (request.publish) {
      outlet_.emplace(std::move(settings));
      session.AddSink(&*outlet_);
    }
    if (!request.markers_predicate.empty()) {
      // This session's own markers stream is left out, by its source.
      const auto& info = session.info();
      // Leaving out the own stream prevents a loop: a published marker would otherwise come back
      // as a new one. The callbacks hold references, so the session and the console must outlive
      // the inlet.
      inlet_.emplace(
          request.markers_predicate,
          std::vector<std::string>{lsl_sink::SourceId(info) + " markers"},
          [&session](std::string text, std::string source, double time) {
            session.Mark(std::move(text), std::move(source), time);
          },
          [&console](const std::string& message) { console.Note(message); });
      session.AddSink(&*inlet_);
    }
  }

  void Report() override {
    if (!inlet_) return;
    const auto counts = inlet_->counts();
    // The number placed is told even when it is zero, the two numbers left out only when there is
    // something to tell.
    console_.Note(std::to_string(counts.placed) + " LSL markers placed");
    if (counts.before_start > 0)
      console_.Note(
          std::to_string(counts.before_start) +
          " LSL markers were stamped before the first scan and are not in "
          "the recording");
    if (counts.after_end > 0)
      console_.Note(
          std::to_string(counts.after_end) +
          " LSL markers were stamped after the last scan and are not in "
          "the recording");
  }

 private:
  const Console& console_;
  std::optional<lsl_sink::OutletSink> outlet_;
  std::optional<lsl_sink::MarkerInlet> inlet_;
};

}  // namespace

std::unique_ptr<LslPublisher> AddLslSinks(const LslRequest& request,
                                          const RecordPlan& plan,
                                          session::Session& session,
                                          const Console& console) {
  return std::make_unique<Publisher>(request, plan, session, console);
}

}  // namespace tervola::tool
