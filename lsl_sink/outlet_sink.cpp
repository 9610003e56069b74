#include "lsl_sink/outlet_sink.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <exception>

namespace tervola::lsl_sink {
namespace {

// How long to look for another outlet of the same amplifier before
// publishing; answers on a lab network come within a few milliseconds.
constexpr double kBusyLookupSeconds = 1.0;
// An inlet that learns its stream is lost gives up what it has not pulled
// yet: the outlets stay this long after the last block, so that an inlet
// pulls the last samples before the connection ends.
constexpr auto kLinger = std::chrono::milliseconds(300);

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
    trigger_ = info.trigger;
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

bool OutletSink::Write(const session::Block& block, std::string* error) {
  if (block.scans == 0) return true;
  started_ = true;
  last_first_scan_ = block.first_scan;
  last_first_scan_time_ = block.first_scan_time;
  try {
    // The stamp of the last scan; liblsl counts the earlier ones back by
    // the nominal rate, and a chunk after lost scans starts anew.
    const double last_time =
        block.first_scan_time + static_cast<double>(block.scans - 1) / rate_;
    data_->push_chunk_multiplexed(block.values, block.scans * values_per_scan_,
                                  last_time);
  } catch (const std::exception& failure) {
    *error = std::string("the LSL outlet failed: ") + failure.what();
    return false;
  }
  if (!trigger_) return true;
  for (size_t scan = 0; scan < block.scans; ++scan) {
    const float level = block.values[scan * values_per_scan_ + values_per_scan_ - 1];
    if (level == trigger_level_) continue;
    trigger_level_ = level;
    if (level == 0) continue;
    char text[32];
    std::snprintf(text, sizeof text, "trigger %g", static_cast<double>(level));
    PushMarker(text, block.first_scan_time + static_cast<double>(scan) / rate_);
  }
  return true;
}

void OutletSink::Mark(const session::Marker& marker) {
  const double time =
      started_ ? last_first_scan_time_ +
                     (static_cast<double>(marker.scan) - static_cast<double>(last_first_scan_)) /
                         rate_
               : marker.time;
  PushMarker(marker.text, time);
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
  if ((data_ && data_->have_consumers()) || (markers_ && markers_->have_consumers()))
    std::this_thread::sleep_for(kLinger);
  data_.reset();
  markers_.reset();
  return true;
}

std::string OutletSink::data_stream_name() const {
  return data_ ? data_->info().name() : std::string();
}

}  // namespace tervola::lsl_sink
