// The scans on the amplifier's data pipe: produced while acquisition runs,
// taken by the bulk reads one transfer at a time.
//
// The pipe is a byte stream. A read's transfer is the buffer size in scans,
// or as much as the read's data area holds when that is less; what a read
// does not take stays for the next one, so consecutive reads neither lose
// nor repeat a byte.
//
// Two clocks give the same bytes. kRealTime makes scans due at the sampling
// rate as time passes, whether or not a read waits (up to kBacklogLimit
// unread bytes; scans due beyond it are lost, as a full FIFO loses them);
// its owner asks DueTime when the next transfer will be there and takes it
// then. kVirtual makes scans due only when a read takes them, at once, so
// that a reader runs as fast as it reads.
//
// Scans are synthesised when a read takes them, on either clock, straight
// into the read's data area; only the part of a scan that a read leaves
// behind waits in the stream. ProduceDue synthesises the scans due so far
// ahead of any read, for an owner about to change what the source makes.
//
// Start begins a new recording and Stop ends it; scans not read by then
// are dropped at either. Not thread-safe: the owner serialises the calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tervola::virtual_amplifier {

// What fills the pipe, one scan at a time.
class ScanSource {
 public:
  virtual ~ScanSource() = default;
  // A new recording begins.
  virtual void Begin() = 0;
  virtual uint32_t scan_bytes() const = 0;
  // Writes the next `count` scans, count * scan_bytes() bytes.
  virtual void NextScans(uint8_t* out, uint64_t count) = 0;
};

enum class StreamClock { kRealTime, kVirtual };

class ScanStream {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kBacklogLimit = size_t{64} << 20;

  // `source` must outlive the stream.
  ScanStream(ScanSource& source, StreamClock clock)
      : source_(source), clock_(clock) {}

  StreamClock clock() const { return clock_; }
  bool running() const { return running_; }

  void Start(double scans_per_second, Clock::time_point now);
  void Stop();
  // Takes effect from the next scan due.
  void SetRate(double scans_per_second, Clock::time_point now);
  // No recording goes beyond this many scans (none when unset).
  void SetScanLimit(std::optional<uint64_t> limit) { limit_ = limit; }

  // Writes the transfer of a read with `room` bytes of data area to `out`
  // when its bytes are there by `now`, and gives its size; nothing while
  // stopped.
  std::optional<uint32_t> TakeInto(uint8_t* out, uint32_t room,
                                   uint32_t buffer_scans,
                                   Clock::time_point now);
  // The same, as a vector.
  std::optional<std::vector<uint8_t>> Take(uint32_t room, uint32_t buffer_scans,
                                           Clock::time_point now);
  // Real time: when such a read's transfer will be there; nothing while
  // stopped or at rate 0.
  std::optional<Clock::time_point> DueTime(uint32_t room,
                                           uint32_t buffer_scans) const;
  // Real time: synthesises the scans due by `now`, at most `max_scans` of
  // them, into the stream; true when more are due.
  bool ProduceDue(Clock::time_point now, uint64_t max_scans);
  // A pipe reset: the scans not yet read are gone.
  void DropUnread();

  // Scans produced since the current or last recording began.
  uint64_t scans_produced() const { return produced_; }
  // Scans of the recording due by `now`, read or not: on the real-time
  // clock also those not yet synthesised.
  uint64_t scans_due(Clock::time_point now) const {
    return running_ && clock_ == StreamClock::kRealTime ? DueScans(now)
                                                        : produced_;
  }

 private:
  size_t unread_bytes() const { return backlog_.size() - backlog_head_; }
  uint32_t TransferBytes(uint32_t room, uint32_t buffer_scans) const;
  uint64_t MissingScans(uint32_t want) const;
  // Real time: how many scans of the recording are due by `now`.
  uint64_t DueScans(Clock::time_point now) const;
  // Synthesises `count` scans into the backlog, losing those beyond it.
  void ProduceScans(uint64_t count);
  // Real time: the scans due by `now` and not yet synthesised, after
  // losing those that a full FIFO would have lost.
  uint64_t DueUnproduced(Clock::time_point now);
  uint64_t WithinLimit(uint64_t count) const;

  ScanSource& source_;
  const StreamClock clock_;
  bool running_ = false;
  double rate_ = 0;
  uint64_t produced_ = 0;
  std::optional<uint64_t> limit_;
  // Real time: scan anchor_scans_ was due at anchor_time_.
  Clock::time_point anchor_time_;
  uint64_t anchor_scans_ = 0;
  std::vector<uint8_t> backlog_;
  size_t backlog_head_ = 0;
  std::vector<uint8_t> dropped_scan_;
};

}  // namespace tervola::virtual_amplifier
