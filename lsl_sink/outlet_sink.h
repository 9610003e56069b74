// A session's samples and markers on the Lab Streaming Layer: two outlets
// that live from the session's start to its end, so that an inlet sees the
// stream lost when the session ends however it ends.
#pragma once

#include <lsl_cpp.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lsl_sink/stream_description.h"
#include "session/session.h"

namespace tervola::lsl_sink {

// Time stamps: a block's arrival is late by the transfer and by however
// long the read loop's thread waited to be woken, which on a busy machine
// reaches milliseconds now and then, never early. A least-squares line
// through the arrivals is pulled by every late wake-up; the stamps follow
// the blocks that arrived least late instead: time(scan) = min over the
// last blocks of arrival - (scan past the block - scan) / rate, with the
// rate between the least late of the first blocks and the least late of
// the last ones (the nominal rate until they lie two seconds apart). A
// late block moves no stamp, and lost scans leave a gap.
class OutletSink : public session::Sink {
 public:
  explicit OutletSink(OutletSettings settings)
      : settings_(std::move(settings)) {}

  // Refuses, as busy, an amplifier whose stream another program already
  // publishes: two outlets of one source would confuse every inlet that
  // resumes by it.
  bool Open(const session::SessionInfo& info, std::string* error) override;
  // Every onset of a trigger value goes out as a marker too: "trigger 4",
  // "trigger 4 (<serial>)" for another amplifier's lines.
  bool Write(const session::Block& block, std::string* error) override;
  // A marker goes out at the time of the scan it was placed on.
  void Mark(const session::Marker& marker) override;
  bool Close(const session::SessionEnd& end, std::string* error) override;

  // Whether an inlet receives what is pushed from now on.
  bool data_has_consumers() { return data_ && data_->have_consumers(); }
  bool markers_have_consumers() {
    return markers_ && markers_->have_consumers();
  }

 private:
  void PushMarker(const std::string& text, double time);
  double TimeOf(uint64_t scan) const;

  OutletSettings settings_;
  struct Arrival {
    uint64_t past;  // the scan just past the block
    double time;
  };
  // How late a block arrived against the nominal rate, up to a constant.
  double Lateness(const Arrival& arrival) const;

  std::deque<Arrival> arrivals_;   // the last blocks'
  std::optional<Arrival> anchor_;  // the least late of the first blocks
  size_t blocks_ = 0;
  double stamp_rate_ = 0;
  double rate_ = 0;
  size_t values_per_scan_ = 0;
  size_t channels_ = 0;
  std::vector<std::string> trigger_names_;  // "" or " (<serial>)", in order
  std::vector<float> trigger_levels_;
  std::unique_ptr<lsl::stream_outlet> data_;
  std::unique_ptr<lsl::stream_outlet> markers_;
};

}  // namespace tervola::lsl_sink
