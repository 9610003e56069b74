// The amplifier's data pipe as the virtual driver serves it: scans are
// produced while acquisition runs, and the bulk reads posted to the pipe
// are completed from them, in the order they were posted.
//
// The pipe is a byte stream. A read completes once the data of one transfer
// are there: the buffer size in scans, or as much as the read's data area
// holds when that is less; what it does not take stays for the next read,
// so consecutive reads neither lose nor repeat a byte. A block queued with
// QueueBlock (an answer of the controller) goes to the oldest waiting read
// on its own, ahead of the scans, even while acquisition is stopped.
//
// Two clocks give the same bytes. kRealTime produces scans at the sampling
// rate on a thread of its own, whether or not reads are waiting (up to
// kBacklogLimit bytes; scans due beyond it are dropped, as a full FIFO
// drops them). kVirtual produces them only when a waiting read needs them,
// at once, so that a reader runs as fast as it reads.
//
// Start begins a new recording and Stop ends it; scans not read by then are
// dropped at either. A read posted while stopped waits for the next start,
// a pipe reset or a cancel. Completion signals the read's event from the
// thread that produced its data.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"

namespace tervola::virtual_amplifier {

// What fills the pipe: one scan at a time. Called with the engine's lock
// held, from any thread.
class ScanSource {
 public:
  virtual ~ScanSource() = default;
  // A new recording begins.
  virtual void Begin() = 0;
  virtual uint32_t scan_bytes() const = 0;
  // Writes the next scan, scan_bytes() bytes.
  virtual void NextScan(uint8_t* out) = 0;
};

enum class StreamClock { kRealTime, kVirtual };

class StreamEngine {
 public:
  static constexpr size_t kBacklogLimit = size_t{64} << 20;

  // `source` must outlive the engine. Changes to it while the engine may
  // run go through Locked.
  StreamEngine(ScanSource& source, StreamClock clock);
  // Ends waiting reads as cancelled and the producing thread.
  ~StreamEngine();
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  // Runs `action` with the engine's lock held: no scan is produced
  // meanwhile.
  template <typename Action>
  auto Locked(Action action) {
    std::lock_guard lock(mutex_);
    return action();
  }

  void Start(double scans_per_second);
  void Stop();
  // A new rate takes effect from the next scan.
  void SetRate(double scans_per_second);
  void SetBufferScans(uint32_t scans);

  enum class PostOutcome { kCompleted, kPending, kFailed };
  // A bulk read: its data area is `size` - `header` bytes from
  // `buffer` + `header`; completion reports header plus the bytes placed.
  PostOutcome Post(uint8_t* buffer, uint32_t size, uint32_t header,
                   OVERLAPPED* overlapped);
  void QueueBlock(std::vector<uint8_t> block);
  // Ends the waiting reads that use `overlapped` (all when null) as
  // cancelled; false when there was none.
  bool Cancel(OVERLAPPED* overlapped);
  // Pipe reset: ends every waiting read as cancelled and drops unread data.
  void ResetPipe();

  // Faults. A stalled pipe completes no read (data keep arriving) until it
  // is no longer stalled; a reset or cancel still ends its reads.
  void SetStalled(bool stalled);
  // The amplifier is gone: waiting reads end with a device error, later
  // posts fail, nothing more is produced.
  void Unplug();

  size_t pending_reads() const;
  // Scans produced since the current or last recording began.
  uint64_t scans_produced() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Read {
    uint8_t* data;
    uint32_t room;
    uint32_t header;
    OVERLAPPED* overlapped;
  };

  size_t backlog_bytes() const { return backlog_.size() - backlog_head_; }
  uint32_t TransferBytes(const Read& read) const;
  void ProduceScans(uint64_t count);
  void ProduceDue(Clock::time_point now);
  // Completes waiting reads whose data are there (producing them first on
  // the virtual clock).
  void Serve();
  void Complete(const Read& read, const uint8_t* bytes, uint32_t count);
  void EndReads(OVERLAPPED* overlapped, uint32_t status);
  void DropUnread();
  void Anchor(Clock::time_point now);
  void RunProducer();

  ScanSource& source_;
  const StreamClock clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread producer_;
  bool quit_ = false;

  bool running_ = false;
  bool stalled_ = false;
  bool unplugged_ = false;
  double rate_ = 0;
  uint32_t buffer_scans_ = 512;
  uint64_t produced_ = 0;
  // Real time: scan anchor_scans_ was due at anchor_time_.
  Clock::time_point anchor_time_;
  uint64_t anchor_scans_ = 0;

  std::deque<Read> reads_;
  std::deque<std::vector<uint8_t>> blocks_;
  std::vector<uint8_t> backlog_;
  size_t backlog_head_ = 0;
  std::vector<uint8_t> overflow_scan_;
};

}  // namespace tervola::virtual_amplifier
