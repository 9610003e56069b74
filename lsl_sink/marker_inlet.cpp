#include "lsl_sink/marker_inlet.h"

#include <lsl_cpp.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>

namespace tervola::lsl_sink {
namespace {

// How often the listener looks for new streams, and for markers.
constexpr double kResolveEverySeconds = 0.5;
// A stream that has not answered the resolver for so long is gone.
constexpr double kForgetAfterSeconds = 3;
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// How long opening a found stream may take before it is given up.
constexpr double kOpenTimeoutSeconds = 2;

// A marker of several channels is its values joined by spaces.
std::string Text(const std::vector<std::string>& values) {
  std::string text;
  for (const auto& value : values) {
    if (!text.empty()) text += ' ';
    text += value;
  }
  return text;
}

// liblsl's predicates are XPath 1.0; a quote cannot be escaped in a string
// there, so a source with one is left out by the other quote.
std::string Quoted(const std::string& text) {
  const char quote = text.find('\'') == std::string::npos ? '\'' : '"';
  return quote + text + quote;
}

}  // namespace

MarkerInlet::MarkerInlet(std::string predicate,
                         std::vector<std::string> own_sources, Place place,
                         Report report)
    : predicate_(std::move(predicate)),
      own_sources_(std::move(own_sources)),
      place_(std::move(place)),
      report_(std::move(report)) {}

MarkerInlet::~MarkerInlet() { Stop(); }

std::string MarkerInlet::query() const {
  std::string query = "(" + predicate_ + ")";
  for (const auto& source : own_sources_)
    query += " and not(source_id=" + Quoted(source) + ")";
  return query;
}

bool MarkerInlet::Open(const session::SessionInfo& info, std::string* error) {
  rate_ = info.sample_rate;
  try {
    // A predicate liblsl cannot read is refused here, before acquisition.
    lsl::resolve_stream(query(), 0, 0.0);
  } catch (const std::exception& failure) {
    *error = "--lsl-markers: '" + predicate_ +
             "' is not a predicate liblsl reads (" + failure.what() + ")";
    return false;
  }
  listener_ = std::thread([this] { Listen(); });
  return true;
}

void MarkerInlet::Listen() {
  struct Stream {
    std::string name;
    std::unique_ptr<lsl::stream_inlet> inlet;
  };
  std::map<std::string, Stream> streams;  // by the stream's uid
  std::unique_ptr<lsl::continuous_resolver> resolver;
  try {
    resolver = std::make_unique<lsl::continuous_resolver>(query(),
                                                          kForgetAfterSeconds);
  } catch (const std::exception& failure) {
    report_(std::string("LSL markers: no resolver: ") + failure.what());
    return;
  }
  auto next_resolve = std::chrono::steady_clock::now();
  std::vector<std::string> values;
  while (!stop_) {
    if (std::chrono::steady_clock::now() >= next_resolve) {
      next_resolve +=
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(kResolveEverySeconds));
      const auto present = resolver->results();
      // liblsl does not always tell an inlet without recovery that its
      // stream went: a stream the resolver has forgotten is gone too.
      for (auto it = streams.begin(); it != streams.end();) {
        const bool found = std::any_of(present.begin(), present.end(),
                                       [&](const lsl::stream_info& info) {
                                         return info.uid() == it->first;
                                       });
        if (found) {
          ++it;
          continue;
        }
        report_("LSL markers: the stream '" + it->second.name +
                "' was lost; the recording goes on");
        it = streams.erase(it);
      }
      for (const auto& found : present) {
        if (streams.count(found.uid())) continue;
        try {
          // No silent recovery: a stream that goes away is reported.
          auto inlet =
              std::make_unique<lsl::stream_inlet>(found, 360, 0, false);
          inlet->set_postprocessing(lsl::post_clocksync);
          inlet->open_stream(kOpenTimeoutSeconds);
          report_("LSL markers: receiving '" + found.name() + "' from " +
                  found.hostname());
          streams[found.uid()] = Stream{found.name(), std::move(inlet)};
        } catch (const std::exception& failure) {
          report_("LSL markers: '" + found.name() +
                  "' could not be opened: " + failure.what());
        }
      }
    }
    for (auto it = streams.begin(); it != streams.end();) {
      auto& [uid, stream] = *it;
      try {
        double time;
        while (!stop_ &&
               (time = stream.inlet->pull_sample(values, 0.0)) != 0.0) {
          std::lock_guard lock(mutex_);
          pending_.push_back({Text(values), "lsl:" + stream.name, time});
        }
        ++it;
      } catch (const lsl::lost_error&) {
        report_("LSL markers: the stream '" + stream.name +
                "' was lost; the recording goes on");
        it = streams.erase(it);
      } catch (const std::exception& failure) {
        report_("LSL markers: '" + stream.name + "' failed: " + failure.what());
        it = streams.erase(it);
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool MarkerInlet::Write(const session::Block& block, std::string* error) {
  (void)error;
  if (!started_) {
    started_ = true;
    start_time_ = block.first_scan_time;
  }
  PlaceCovered(block.first_scan_time + static_cast<double>(block.scans) / rate_,
               false);
  return true;
}

void MarkerInlet::PlaceCovered(double end_time, bool closing) {
  std::vector<Pending> covered;
  {
    std::lock_guard lock(mutex_);
    std::vector<Pending> later;
    for (auto& marker : pending_) {
      if (!started_ || marker.time < start_time_) {
        ++counts_.before_start;
      } else if (marker.time < end_time) {
        ++counts_.placed;
        covered.push_back(std::move(marker));
      } else if (closing) {
        ++counts_.after_end;
      } else {
        later.push_back(std::move(marker));
      }
    }
    pending_ = std::move(later);
  }
  for (auto& marker : covered)
    place_(std::move(marker.text), std::move(marker.source), marker.time);
}

bool MarkerInlet::Close(const session::SessionEnd& end, std::string* error) {
  (void)end, (void)error;
  Stop();
  // What is still waiting came too late for the last block: after the end.
  PlaceCovered(0, true);
  return true;
}

void MarkerInlet::Stop() {
  stop_ = true;
  if (listener_.joinable()) listener_.join();
}

MarkerCounts MarkerInlet::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

size_t MarkerInlet::waiting() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace tervola::lsl_sink
