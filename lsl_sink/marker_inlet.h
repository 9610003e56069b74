// Markers from other programs of the lab's stream network (a stimulus
// program's events): marker streams found by a predicate, each marker's
// time stamp corrected by its inlet's clock offset and handed to the
// session, which places it on the scan clock. A marker is handed on only
// once the samples of its moment have arrived, so that none lands before
// the recording's first scan or past its last.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/session.h"

namespace tervola::lsl_sink {

struct MarkerCounts {
  uint64_t placed = 0;
  uint64_t before_start = 0;  // stamped before the first scan: not placed
  uint64_t after_end = 0;     // stamped after the last scan: not placed
};

class MarkerInlet : public session::Sink {
 public:
  // A marker for the session: its text, "lsl:<stream name>", host seconds.
  using Place =
      std::function<void(std::string text, std::string source, double time)>;
  // A message for the user, from the inlet's own thread.
  using Report = std::function<void(const std::string& message)>;

  // `predicate` as liblsl takes it (type='Markers', name='PsychoPy');
  // streams whose source is one of `own_sources` (this session's own
  // outlets) are left out, so that no marker goes round in a circle.
  MarkerInlet(std::string predicate, std::vector<std::string> own_sources,
              Place place, Report report);
  ~MarkerInlet() override;
  MarkerInlet(const MarkerInlet&) = delete;
  MarkerInlet& operator=(const MarkerInlet&) = delete;

  // Starts looking for streams; refuses a predicate liblsl cannot read.
  bool Open(const session::SessionInfo& info, std::string* error) override;
  bool Write(const session::Block& block, std::string* error) override;
  bool Close(const session::SessionEnd& end, std::string* error) override;

  MarkerCounts counts() const;
  // Markers received whose moment the samples have not reached yet.
  size_t waiting() const;
  // The predicate the resolver uses: the user's, without our own sources.
  std::string query() const;

 private:
  struct Pending {
    std::string text, source;
    double time;
  };
  void Listen();
  void Stop();
  // Hands on the markers whose moment the samples have reached.
  void PlaceCovered(double end_time, bool closing);

  std::string predicate_;
  std::vector<std::string> own_sources_;
  Place place_;
  Report report_;
  double rate_ = 0;
  bool started_ = false;
  double start_time_ = 0;

  std::atomic<bool> stop_{false};
  std::thread listener_;
  mutable std::mutex mutex_;  // guards pending_ and counts_
  std::vector<Pending> pending_;
  MarkerCounts counts_;
};

}  // namespace tervola::lsl_sink
