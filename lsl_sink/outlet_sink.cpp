#include "lsl_sink/outlet_sink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <thread>

namespace tervola::lsl_sink {
namespace {

// How long to look for another outlet of the same amplifier before
// publishing; answers on a lab network come within a few milliseconds.
constexpr double kBusyLookupSeconds = 1.0;
// An inlet that learns its stream is lost gives up what it has not pulled
// yet: the outlets stay this long after the last block, so that an inlet
// pulls the last samples before the connection ends.
constexpr auto kLinger = std::chrono::milliseconds(300);
// The blocks whose arrivals place the stamps: at the usual 8 to 32 reads a
// second, the last 8 to 32 seconds, so that a busy spell in which every
// block came late moves no stamp.
constexpr size_t kArrivals = 256;
// How far apart the least late blocks lie before their rate counts.
constexpr double kRateSpanSeconds = 2;

}  // namespace

bool OutletSink::Open(const session::SessionInfo& info, std::string* error) {
  try {
    auto data_info = DataStreamInfo(info, settings_);
    const auto others = lsl::resolve_stream("source_id", data_info.source_id(),
                                            1, kBusyLookupSeconds);
    if (!others.empty()) {
      *error = "amplifier " + data_info.source_id() +
               " is busy: its LSL stream '" + others.front().name() +
               "' is published already (by " + others.front().hostname() + ")";
      return false;
    }
    rate_ = info.sample_rate;
    values_per_scan_ = info.values_per_scan;
    channels_ = info.channels;
    trigger_names_.clear();
    for (size_t k = 0; k < info.triggers; ++k)
      trigger_names_.push_back(k == 0 || k >= info.amplifiers.size()
                                   ? ""
                                   : " (" + info.amplifiers[k].serial + ")");
    trigger_levels_.assign(info.triggers, 0);
    data_ = std::make_unique<lsl::stream_outlet>(data_info);
    markers_ =
        std::make_unique<lsl::stream_outlet>(MarkerStreamInfo(info, settings_));
    return true;
  } catch (const std::exception& failure) {
    data_.reset();
    markers_.reset();
    *error = std::string("the LSL outlet could not be made: ") + failure.what();
    return false;
  }
}

double OutletSink::Lateness(const Arrival& arrival) const {
  return arrival.time - static_cast<double>(arrival.past) / rate_;
}

double OutletSink::TimeOf(uint64_t scan) const {
  double time = std::numeric_limits<double>::infinity();
  for (const Arrival& arrival : arrivals_)
    time = std::min(time, arrival.time - (static_cast<double>(arrival.past) -
                                          static_cast<double>(scan)) /
                                             stamp_rate_);
  return time;
}

bool OutletSink::Write(const session::Block& block, std::string* error) {
  if (block.scans == 0) return true;
  const Arrival arrival{block.first_scan + block.scans, block.arrival_time};
  arrivals_.push_back(arrival);
  if (arrivals_.size() > kArrivals) arrivals_.pop_front();
  if (blocks_++ < kArrivals &&
      (!anchor_ || Lateness(arrival) < Lateness(*anchor_)))
    anchor_ = arrival;
  const Arrival& least_late =
      *std::min_element(arrivals_.begin(), arrivals_.end(),
                        [this](const Arrival& a, const Arrival& b) {
                          return Lateness(a) < Lateness(b);
                        });
  stamp_rate_ = least_late.time - anchor_->time >= kRateSpanSeconds
                    ? static_cast<double>(least_late.past - anchor_->past) /
                          (least_late.time - anchor_->time)
                    : rate_;
  const double first_time = TimeOf(block.first_scan);
  try {
    // The stamp of the last scan; liblsl counts the earlier ones back by
    // the nominal rate, and a chunk after lost scans starts anew.
    const double last_time =
        first_time + static_cast<double>(block.scans - 1) / rate_;
    data_->push_chunk_multiplexed(block.values, block.scans * values_per_scan_,
                                  last_time);
  } catch (const std::exception& failure) {
    *error = std::string("the LSL outlet failed: ") + failure.what();
    return false;
  }
  for (size_t scan = 0; scan < block.scans; ++scan) {
    for (size_t k = 0; k < trigger_levels_.size(); ++k) {
      const float level = block.values[scan * values_per_scan_ + channels_ + k];
      if (level == trigger_levels_[k]) continue;
      trigger_levels_[k] = level;
      if (level == 0) continue;
      char number[24];
      std::snprintf(number, sizeof number, "%g", static_cast<double>(level));
      PushMarker("trigger " + std::string(number) + trigger_names_[k],
                 first_time + static_cast<double>(scan) / rate_);
    }
  }
  return true;
}

void OutletSink::Mark(const session::Marker& marker) {
  // Before the first block, a marker keeps its own time.
  PushMarker(marker.text,
             arrivals_.empty() ? marker.time : TimeOf(marker.scan));
}

void OutletSink::PushMarker(const std::string& text, double time) {
  if (!markers_) return;
  try {
    markers_->push_sample(std::vector<std::string>{text}, time);
  } catch (const std::exception&) {
    // A marker that cannot be sent is one the file keeps all the same.
  }
}

bool OutletSink::Close(const session::SessionEnd& end, std::string* error) {
  (void)end, (void)error;
  if ((data_ && data_->have_consumers()) ||
      (markers_ && markers_->have_consumers()))
    std::this_thread::sleep_for(kLinger);
  data_.reset();
  markers_.reset();
  return true;
}

}  // namespace tervola::lsl_sink
