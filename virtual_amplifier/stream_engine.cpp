/*
 * Matches queued bulk reads with queued blocks and with a backlog of scan bytes, all guarded by
 * one mutex that the private helpers expect to be held already. Calls that add a read, a block or
 * data change the state and then run Serve, which completes from the front of the queue whatever
 * can be completed. On the real-time clock a producer thread turns elapsed time since an anchor
 * into scans and runs Serve as well; on the virtual clock Serve makes the missing scans itself.
 */
#include "stream_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device_provider.h"

namespace tervola::virtual_amplifier {

namespace {
// The producing thread looks at the clock at least this often while
// acquisition runs, so that scans keep arriving when no read waits.
constexpr auto kProducerPeriod = std::chrono::milliseconds(20);
}  // namespace

StreamEngine::StreamEngine(ScanSource& source, StreamClock clock)
    : source_(source), clock_(clock) {}

StreamEngine::~StreamEngine() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    EndReads(nullptr, platform::kStatusCancelled);
  }
  // The join has to come after the lock is released, because the producer needs the mutex to wake
  // up and see quit_.
  wake_.notify_all();
  if (producer_.joinable()) producer_.join();
}

void StreamEngine::Anchor(Clock::time_point now) {
  anchor_time_ = now;
  anchor_scans_ = produced_;
}

void StreamEngine::Start(double scans_per_second) {
  std::unique_lock lock(mutex_);
  if (unplugged_) return;
  DropUnread();
  source_.Begin();
  produced_ = 0;
  rate_ = scans_per_second;
  running_ = true;
  // Must follow the reset of produced_, which Anchor copies as its starting count.
  Anchor(Clock::now());
  // The thread is created once and sleeps between recordings, so later starts only wake it.
  if (clock_ == StreamClock::kRealTime && !producer_.joinable())
    producer_ = std::thread([this] { RunProducer(); });
  Serve();
  lock.unlock();
  wake_.notify_all();
}

void StreamEngine::Stop() {
  std::lock_guard lock(mutex_);
  if (running_ && clock_ == StreamClock::kRealTime) ProduceDue(Clock::now());
  // Serve hands out scans only while running_ is still set, so the last due scans go to waiting
  // reads before it is cleared.
  Serve();
  running_ = false;
  DropUnread();
}

void StreamEngine::SetRate(double scans_per_second) {
  std::lock_guard lock(mutex_);
  // Scans due so far are counted at the old rate before the anchor moves. Without this, one second
  // at 1000 scans/s followed by a change to 5000 would make 4000 extra scans due at once.
  if (running_ && clock_ == StreamClock::kRealTime) ProduceDue(Clock::now());
  rate_ = scans_per_second;
  Anchor(Clock::now());
}

void StreamEngine::SetBufferScans(uint32_t scans) {
  {
    std::lock_guard lock(mutex_);
    buffer_scans_ = scans;
    Serve();
  }
  wake_.notify_all();
}

StreamEngine::PostOutcome StreamEngine::Post(uint8_t* buffer, uint32_t size,
                                             uint32_t header,
                                             OVERLAPPED* overlapped) {
  std::unique_lock lock(mutex_);
  // The size check also keeps size - header, which is unsigned, from wrapping round.
  if (unplugged_ || size < header) return PostOutcome::kFailed;
  reads_.push_back(Read{buffer + header, size - header, header, overlapped});
  Serve();
  const bool waiting =
      std::any_of(reads_.begin(), reads_.end(),
                  [&](const Read& r) { return r.overlapped == overlapped; });
  lock.unlock();
  if (!waiting) return PostOutcome::kCompleted;
  wake_.notify_all();
  return PostOutcome::kPending;
}

void StreamEngine::QueueBlock(std::vector<uint8_t> block) {
  std::lock_guard lock(mutex_);
  if (unplugged_) return;
  blocks_.push_back(std::move(block));
  Serve();
}

bool StreamEngine::Cancel(OVERLAPPED* overlapped) {
  std::lock_guard lock(mutex_);
  const size_t before = reads_.size();
  EndReads(overlapped, platform::kStatusCancelled);
  return reads_.size() != before;
}

void StreamEngine::ResetPipe() {
  std::lock_guard lock(mutex_);
  EndReads(nullptr, platform::kStatusCancelled);
  blocks_.clear();
  DropUnread();
}

void StreamEngine::SetStalled(bool stalled) {
  std::lock_guard lock(mutex_);
  stalled_ = stalled;
  Serve();
}

void StreamEngine::Unplug() {
  std::lock_guard lock(mutex_);
  unplugged_ = true;
  running_ = false;
  EndReads(nullptr, platform::kStatusDeviceError);
  blocks_.clear();
  DropUnread();
}

size_t StreamEngine::pending_reads() const {
  std::lock_guard lock(mutex_);
  return reads_.size();
}

uint64_t StreamEngine::scans_produced() const {
  std::lock_guard lock(mutex_);
  return produced_;
}

uint32_t StreamEngine::TransferBytes(const Read& read) const {
  const uint64_t transfer = uint64_t{buffer_scans_} * source_.scan_bytes();
  return static_cast<uint32_t>(std::min<uint64_t>(read.room, transfer));
}

void StreamEngine::ProduceScans(uint64_t count) {
  const uint32_t bytes = source_.scan_bytes();
  for (uint64_t n = 0; n < count; ++n, ++produced_) {
    // A dropped scan is still drawn from the source and counted in produced_, so the reader sees a
    // gap in the data and later scans keep their place in time.
    if (backlog_bytes() + bytes > kBacklogLimit) {
      overflow_scan_.resize(bytes);
      source_.NextScan(overflow_scan_.data());
      continue;
    }
    const size_t at = backlog_.size();
    backlog_.resize(at + bytes);
    source_.NextScan(backlog_.data() + at);
  }
}

void StreamEngine::ProduceDue(Clock::time_point now) {
  const double elapsed =
      std::chrono::duration<double>(now - anchor_time_).count();
  // Counting from the anchor keeps rounding from adding up: at 1000 scans/s, 20.7 ms after an
  // anchor at scan 500, scan 520 is due.
  const auto due =
      anchor_scans_ + static_cast<uint64_t>(std::floor(elapsed * rate_));
  if (due > produced_) ProduceScans(due - produced_);
}

void StreamEngine::Complete(const Read& read, const uint8_t* bytes,
                            uint32_t count) {
  if (count > 0) std::memcpy(read.data, bytes, count);
  platform::CompleteOverlapped(read.overlapped, 0, read.header + count);
}

void StreamEngine::Serve() {
  while (!reads_.empty() && !stalled_) {
    const Read read = reads_.front();
    if (!blocks_.empty()) {
      const std::vector<uint8_t>& block = blocks_.front();
      reads_.pop_front();
      // A block is used up by one read: with room for 40 bytes, a 64-byte block delivers 40 and
      // the rest is discarded.
      Complete(
          read, block.data(),
          static_cast<uint32_t>(std::min<size_t>(read.room, block.size())));
      blocks_.pop_front();
      continue;
    }
    if (!running_) return;
    const uint32_t want = TransferBytes(read);
    if (backlog_bytes() < want) {
      if (clock_ == StreamClock::kRealTime) return;
      const uint32_t scan = source_.scan_bytes();
      // Rounds up to whole scans: for 1000 bytes wanted, 10 in hand and 34 a scan, it makes 30
      // scans, and 30 bytes stay for the next read.
      ProduceScans((want - backlog_bytes() + scan - 1) / scan);
    }
    reads_.pop_front();
    Complete(read, backlog_.data() + backlog_head_, want);
    backlog_head_ += want;
    // Compacting only once about half is consumed keeps the bytes moved in proportion to the bytes
    // read.
    if (backlog_head_ >= backlog_.size() / 2) {
      backlog_.erase(backlog_.begin(), backlog_.begin() + backlog_head_);
      backlog_head_ = 0;
    }
  }
}

void StreamEngine::EndReads(OVERLAPPED* overlapped, uint32_t status) {
  for (auto it = reads_.begin(); it != reads_.end();) {
    if (overlapped == nullptr || it->overlapped == overlapped) {
      platform::CompleteOverlapped(it->overlapped, status, 0);
      it = reads_.erase(it);
    } else {
      ++it;
    }
  }
}

void StreamEngine::DropUnread() {
  backlog_.clear();
  backlog_head_ = 0;
}

void StreamEngine::RunProducer() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!running_) {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    ProduceDue(now);
    Serve();
    Clock::time_point next = now + kProducerPeriod;
    // Wake when the oldest waiting read's data are due.
    if (!reads_.empty() && !stalled_ && rate_ > 0 && source_.scan_bytes()) {
      const uint32_t want = TransferBytes(reads_.front());
      const uint32_t scan = source_.scan_bytes();
      // Serve has just left this read waiting, so want exceeds the backlog and the subtraction
      // cannot wrap.
      const uint64_t missing = (want - backlog_bytes() + scan - 1) / scan;
      const auto due = anchor_time_ +
                       std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(
                               (produced_ + missing - anchor_scans_) / rate_));
      next = std::min(next, due);
    }
    wake_.wait_until(lock, next);
  }
}

}  // namespace tervola::virtual_amplifier
