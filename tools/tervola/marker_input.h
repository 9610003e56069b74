// Markers for a recording: lines of text read from standard input or a
// named FIFO while the recording runs, each with the time it arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tervola::tool {

struct Marker {
  std::string text;
  std::chrono::steady_clock::time_point arrival;
};

// Splits bytes into marker lines: a line ends at a newline (a carriage
// return before it is dropped) or where its writer closed the FIFO. Each
// line is one marker of at most kLongestLine bytes, the rest of a longer
// one is dropped; an empty line is no marker. At most `per_second` markers
// are taken in a second, from the first of them; the others are dropped.
class MarkerLines {
 public:
  static constexpr size_t kLongestLine = 512;
  explicit MarkerLines(int per_second) : per_second_(per_second) {}

  // The bytes that arrived at `arrival`; complete lines go to `markers`.
  void Add(std::string_view bytes,
           std::chrono::steady_clock::time_point arrival,
           std::vector<Marker>& markers);
  // The writer closed: a line begun is a marker.
  void End(std::chrono::steady_clock::time_point arrival,
           std::vector<Marker>& markers);

  // Markers that arrived faster than `per_second` and were dropped.
  uint64_t dropped() const { return dropped_; }
  // Lines longer than kLongestLine, whose rest was dropped.
  uint64_t cut() const { return cut_; }

 private:
  int per_second_;
  std::string line_;
  bool cutting_ = false;
  std::chrono::steady_clock::time_point second_begun_{};
  int in_this_second_ = 0;
  uint64_t dropped_ = 0;
  uint64_t cut_ = 0;
};

class MarkerInput {
 public:
  // Reads standard input when `fifo` is empty, else the named FIFO (which
  // may be written by one program after another), at most `per_second`
  // markers a second. None (with the reason) when the FIFO cannot be
  // opened or is no FIFO.
  static std::unique_ptr<MarkerInput> Open(const std::string& fifo,
                                           int per_second, std::string* error);
  ~MarkerInput();
  MarkerInput(const MarkerInput&) = delete;
  MarkerInput& operator=(const MarkerInput&) = delete;

  // The markers that arrived since the last call, in order.
  std::vector<Marker> Take();
  // Markers dropped for arriving too fast.
  uint64_t dropped() const;

 private:
  MarkerInput(int fd, std::string fifo, int per_second);
  void Read();
  // Opens the FIFO anew once its writer has closed it, so that the next
  // writer's line begins a marker of its own. False when it is gone or
  // has been replaced by another file.
  bool Reopen();

  int fd_;
  std::string fifo_;  // empty for standard input
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  MarkerLines lines_;
  std::vector<Marker> arrived_;
  std::thread reader_;
};

}  // namespace tervola::tool
