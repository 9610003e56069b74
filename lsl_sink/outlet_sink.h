// A session's samples and markers on the Lab Streaming Layer: two outlets
// that live from the session's start to its end, so that an inlet sees the
// stream lost when the session ends however it ends.
#pragma once

#include <lsl_cpp.h>

#include <memory>
#include <string>

#include "lsl_sink/stream_description.h"
#include "session/session.h"

namespace tervola::lsl_sink {

class OutletSink : public session::Sink {
 public:
  explicit OutletSink(OutletSettings settings)
      : settings_(std::move(settings)) {}

  // Refuses, as busy, an amplifier whose stream another program already
  // publishes: two outlets of one source would confuse every inlet that
  // resumes by it.
  bool Open(const session::SessionInfo& info, std::string* error) override;
  // Each block is stamped with the clock fit's time of its scans, not with
  // the moment it arrived; scans lost before it leave a gap in time. Every
  // onset of a trigger value goes out as a marker ("trigger 4") too.
  bool Write(const session::Block& block, std::string* error) override;
  // A marker goes out at the time of the scan it was placed on.
  void Mark(const session::Marker& marker) override;
  bool Close(const session::SessionEnd& end, std::string* error) override;

  std::string data_stream_name() const;
  // Whether an inlet receives what is pushed from now on.
  bool data_has_consumers() { return data_ && data_->have_consumers(); }
  bool markers_have_consumers() {
    return markers_ && markers_->have_consumers();
  }

 private:
  void PushMarker(const std::string& text, double time);

  OutletSettings settings_;
  double rate_ = 0;
  size_t values_per_scan_ = 0;
  bool trigger_ = false;
  float trigger_level_ = 0;
  // The last block's first scan and its time, which place the scans of
  // the markers handed on before the next block.
  bool started_ = false;
  uint64_t last_first_scan_ = 0;
  double last_first_scan_time_ = 0;
  std::unique_ptr<lsl::stream_outlet> data_;
  std::unique_ptr<lsl::stream_outlet> markers_;
};

}  // namespace tervola::lsl_sink
