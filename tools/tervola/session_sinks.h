// Sinks of the session that record and stream share: the progress line
// on a terminal, and the marker lines of standard input or a FIFO.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "marker_input.h"
#include "session/session.h"

namespace tervola::tool {

inline std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// The progress line on a terminal.
class ProgressLine : public session::Sink {
 public:
  ProgressLine(const char* doing, int rate, FILE* stream)
      : doing_(doing), rate_(rate), stream_(stream) {}
  bool Write(const session::Block&, std::string*) override { return true; }
  void Report(const session::Progress& progress) override {
    std::fprintf(stream_, "\r%s: %s elapsed, %llu scans (%s), %llu lost   ",
                 doing_, Seconds(progress.elapsed_s).c_str(),
                 static_cast<unsigned long long>(progress.scans),
                 Seconds(static_cast<double>(progress.scans) / rate_).c_str(),
                 static_cast<unsigned long long>(progress.lost));
    std::fflush(stream_);
  }

 private:
  const char* doing_;
  int rate_;
  FILE* stream_;
};

// Hands the marker lines that arrived to the session, which places them on
// its scan clock for the file.
class MarkerFeed : public session::Sink {
 public:
  MarkerFeed(MarkerInput& input, session::Session& session)
      : input_(input), session_(session) {}
  bool Write(const session::Block&, std::string*) override {
    Forward();
    return true;
  }
  void Forward() {
    for (const Marker& marker : input_.Take())
      session_.Mark(
          marker.text, "stdin",
          std::chrono::duration<double>(marker.arrival.time_since_epoch())
              .count());
  }

 private:
  MarkerInput& input_;
  session::Session& session_;
};

}  // namespace tervola::tool
