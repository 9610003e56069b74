#include "marker_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tervola::tool {
namespace {

// How often the reader looks whether the recording has ended.
constexpr int kPollMs = 50;
// A longer line is cut into markers of this length.
constexpr size_t kLongestMarker = 512;

}  // namespace

std::unique_ptr<MarkerInput> MarkerInput::Open(const std::string& fifo,
                                               std::string* error) {
  if (fifo.empty())
    return std::unique_ptr<MarkerInput>(new MarkerInput(STDIN_FILENO, false));
  // Opened for writing too, so that the FIFO never reports its end when
  // one writer closes it: the next one may come.
  const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
    *error = "cannot read markers from '" + fifo +
             "': " + (fd < 0 ? std::strerror(errno) : "it is not a named FIFO");
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::unique_ptr<MarkerInput>(new MarkerInput(fd, true));
}

MarkerInput::MarkerInput(int fd, bool owned)
    : fd_(fd), owned_(owned), reader_([this] { Read(); }) {}

MarkerInput::~MarkerInput() {
  stop_ = true;
  reader_.join();
  if (owned_) close(fd_);
}

std::vector<Marker> MarkerInput::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(arrived_, {});
}

void MarkerInput::Read() {
  std::string line;
  auto finish_line = [&](std::chrono::steady_clock::time_point arrival) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      std::lock_guard lock(mutex_);
      arrived_.push_back({line, arrival});
    }
    line.clear();
  };
  while (!stop_) {
    pollfd wanted{fd_, POLLIN, 0};
    const int ready = poll(&wanted, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    const auto arrival = std::chrono::steady_clock::now();
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {  // the end of standard input
      finish_line(arrival);
      return;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        finish_line(arrival);
      } else {
        line += buffer[i];
        if (line.size() == kLongestMarker) finish_line(arrival);
      }
    }
  }
}

}  // namespace tervola::tool
