// Markers for a recording: lines of text read from standard input or a
// named FIFO while the recording runs, each with the time it arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tervola::tool {

struct Marker {
  std::string text;
  std::chrono::steady_clock::time_point arrival;
};

class MarkerInput {
 public:
  // Reads standard input when `fifo` is empty, else the named FIFO (which
  // may be written by one program after another). None (with the reason)
  // when the FIFO cannot be opened or is no FIFO.
  static std::unique_ptr<MarkerInput> Open(const std::string& fifo,
                                           std::string* error);
  ~MarkerInput();
  MarkerInput(const MarkerInput&) = delete;
  MarkerInput& operator=(const MarkerInput&) = delete;

  // The markers that arrived since the last call, in order. Empty lines
  // are no markers.
  std::vector<Marker> Take();

 private:
  MarkerInput(int fd, bool owned);
  void Read();

  int fd_;
  bool owned_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Marker> arrived_;
  std::thread reader_;
};

}  // namespace tervola::tool
