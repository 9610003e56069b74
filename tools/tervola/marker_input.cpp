/*
 * Collects marker lines on a thread of its own while the recording runs. The thread polls the
 * descriptor and passes the bytes to MarkerLines, which appends finished markers to a list that
 * Take empties. One mutex guards the list and the line splitter. When a FIFO's writer leaves, the
 * thread opens the FIFO again for the next one.
 */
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

int OpenFifo(const std::string& fifo) {
  // Without blocking until a writer comes; the end of a writer is seen as
  // the end of the file.
  return open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool IsFifo(int fd, struct stat* status) {
  return fstat(fd, status) == 0 && S_ISFIFO(status->st_mode);
}

}  // namespace

// A line may be spread over several calls: "st" followed by "im\n" gives one marker "stim".
void MarkerLines::Add(std::string_view bytes,
                      std::chrono::steady_clock::time_point arrival,
                      std::vector<Marker>& markers) {
  for (char byte : bytes) {
    if (byte == '\n') {
      End(arrival, markers);
    } else if (line_.size() < kLongestLine) {
      line_ += byte;
    } else if (!cutting_) {
      // The flag counts an overlong line once, however many of its bytes are dropped.
      cutting_ = true;
      ++cut_;
    }
  }
}

void MarkerLines::End(std::chrono::steady_clock::time_point arrival,
                      std::vector<Marker>& markers) {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (!line_.empty()) {
    // With a limit of 2, markers at 0.0, 0.3 and 0.9 s lose the third; one at 1.0 s opens a new
    // second.
    if (arrival - second_begun_ >= std::chrono::seconds(1)) {
      second_begun_ = arrival;
      in_this_second_ = 0;
    }
    if (in_this_second_ < per_second_) {
      ++in_this_second_;
      markers.push_back({line_, arrival});
    } else {
      ++dropped_;
    }
  }
  line_.clear();
  cutting_ = false;
}

std::unique_ptr<MarkerInput> MarkerInput::Open(const std::string& fifo,
                                               int per_second,
                                               std::string* error) {
  if (fifo.empty())
    return std::unique_ptr<MarkerInput>(
        new MarkerInput(STDIN_FILENO, "", per_second));
  const int fd = OpenFifo(fifo);
  struct stat status {};
  if (fd < 0 || !IsFifo(fd, &status)) {
    *error = "cannot read markers from '" + fifo +
             "': " + (fd < 0 ? std::strerror(errno) : "it is not a named FIFO");
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::unique_ptr<MarkerInput>(new MarkerInput(fd, fifo, per_second));
}

// The thread starts in the initialiser list, so `reader_` must stay the last member declared: Read
// uses the others.
MarkerInput::MarkerInput(int fd, std::string fifo, int per_second)
    : fd_(fd),
      fifo_(std::move(fifo)),
      lines_(per_second),
      reader_([this] { Read(); }) {}

MarkerInput::~MarkerInput() {
  stop_ = true;
  // Joined before closing, so that the thread never polls a closed descriptor. It notices the flag
  // after at most one poll timeout when idle.
  reader_.join();
  if (!fifo_.empty() && fd_ >= 0) close(fd_);
}

std::vector<Marker> MarkerInput::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(arrived_, {});
}

uint64_t MarkerInput::dropped() const {
  std::lock_guard lock(mutex_);
  return lines_.dropped();
}

bool MarkerInput::Reopen() {
  struct stat before {
  }, after{};
  const int fd = OpenFifo(fifo_);
  // The new descriptor is open before the old one closes, so that a
  // writer always finds a reader.
  const bool same = fd >= 0 && IsFifo(fd, &after) && IsFifo(fd_, &before) &&
                    before.st_dev == after.st_dev &&
                    before.st_ino == after.st_ino;
  close(fd_);
  // Keeps the destructor from closing the descriptor a second time if the reopening fails.
  fd_ = -1;
  if (!same) {
    if (fd >= 0) close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void MarkerInput::Read() {
  while (!stop_) {
    pollfd wanted{fd_, POLLIN, 0};
    const int ready = poll(&wanted, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    // Taken before the lock, so that waiting for Take does not delay the time stamp.
    const auto arrival = std::chrono::steady_clock::now();
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    std::lock_guard lock(mutex_);
    if (got > 0) {
      lines_.Add(std::string_view(buffer, static_cast<size_t>(got)), arrival,
                 arrived_);
      continue;
    }
    // The end of standard input, or the FIFO's writer has closed it.
    lines_.End(arrival, arrived_);
    // Markers collected before the thread ends can still be taken.
    if (fifo_.empty() || got < 0 || !Reopen()) return;
  }
}

}  // namespace tervola::tool
