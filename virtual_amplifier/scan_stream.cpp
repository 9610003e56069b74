#include "virtual_amplifier/scan_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tervola::virtual_amplifier {

void ScanStream::Start(double scans_per_second, Clock::time_point now) {
  DropUnread();
  source_.Begin();
  produced_ = 0;
  running_ = true;
  rate_ = scans_per_second;
  anchor_time_ = now;
  anchor_scans_ = 0;
}

void ScanStream::Stop() {
  running_ = false;
  DropUnread();
}

void ScanStream::SetRate(double scans_per_second, Clock::time_point now) {
  // The scans due so far stay due at the old rate.
  anchor_scans_ =
      running_ && clock_ == StreamClock::kRealTime ? DueScans(now) : produced_;
  anchor_time_ = now;
  rate_ = scans_per_second;
}

uint32_t ScanStream::TransferBytes(uint32_t room, uint32_t buffer_scans) const {
  const uint64_t transfer = uint64_t{buffer_scans} * source_.scan_bytes();
  return static_cast<uint32_t>(std::min<uint64_t>(room, transfer));
}

uint64_t ScanStream::MissingScans(uint32_t want) const {
  if (unread_bytes() >= want) return 0;
  const uint32_t scan = source_.scan_bytes();
  return (want - unread_bytes() + scan - 1) / scan;
}

uint64_t ScanStream::WithinLimit(uint64_t count) const {
  return limit_ ? std::min(count, *limit_ - std::min(*limit_, produced_))
                : count;
}

void ScanStream::ProduceScans(uint64_t count) {
  count = WithinLimit(count);
  const uint32_t bytes = source_.scan_bytes();
  const uint64_t room =
      bytes == 0
          ? count
          : (kBacklogLimit - std::min(kBacklogLimit, unread_bytes())) / bytes;
  const uint64_t kept = std::min(count, room);
  backlog_.erase(backlog_.begin(),
                 backlog_.begin() + static_cast<ptrdiff_t>(backlog_head_));
  backlog_head_ = 0;
  const size_t at = backlog_.size();
  backlog_.resize(at + kept * bytes);
  source_.NextScans(backlog_.data() + at, kept);
  produced_ += count;  // beyond the backlog's room: lost
}

uint64_t ScanStream::DueScans(Clock::time_point now) const {
  // In whole nanoseconds first, so that a scan is due exactly on its time.
  const auto elapsed_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor_time_)
          .count();
  if (elapsed_ns <= 0) return anchor_scans_;
  return anchor_scans_ + static_cast<uint64_t>(std::floor(
                             static_cast<double>(elapsed_ns) * rate_ / 1e9));
}

uint64_t ScanStream::DueUnproduced(Clock::time_point now) {
  const uint64_t due =
      WithinLimit(DueScans(now) - std::min(DueScans(now), produced_));
  const uint32_t bytes = source_.scan_bytes();
  if (bytes == 0) return due;
  // Scans due beyond the FIFO's room were lost while nobody read; those
  // that fit are synthesised now, in order, before the loss.
  const uint64_t room =
      (kBacklogLimit - std::min(kBacklogLimit, unread_bytes())) / bytes;
  if (due <= room) return due;
  ProduceScans(due);
  return 0;
}

bool ScanStream::ProduceDue(Clock::time_point now, uint64_t max_scans) {
  if (!running_ || clock_ != StreamClock::kRealTime) return false;
  const uint64_t due = DueUnproduced(now);
  ProduceScans(std::min(due, max_scans));
  return due > max_scans;
}

std::optional<uint32_t> ScanStream::TakeInto(uint8_t* out, uint32_t room,
                                             uint32_t buffer_scans,
                                             Clock::time_point now) {
  if (!running_) return std::nullopt;
  const uint32_t want = TransferBytes(room, buffer_scans);
  const uint64_t missing = MissingScans(want);
  const uint64_t available = clock_ == StreamClock::kRealTime
                                 ? DueUnproduced(now)
                                 : WithinLimit(missing);
  if (available < MissingScans(want)) {
    // At the scan limit, the recording ends with the scans it has.
    if (limit_ && produced_ + available >= *limit_) ProduceScans(available);
    return std::nullopt;
  }
  // What waits in the stream first, then whole scans straight into the
  // read, then the part of one scan that the read has room for.
  const uint32_t scan = source_.scan_bytes();
  const uint32_t waiting =
      static_cast<uint32_t>(std::min<size_t>(unread_bytes(), want));
  if (waiting > 0) std::memcpy(out, backlog_.data() + backlog_head_, waiting);
  backlog_head_ += waiting;
  uint32_t at = waiting;
  if (at < want) {
    const uint32_t whole = (want - at) / scan;
    source_.NextScans(out + at, whole);
    produced_ += whole;
    at += whole * scan;
  }
  if (at < want) {
    ProduceScans(1);
    const uint32_t part = want - at;
    std::memcpy(out + at, backlog_.data() + backlog_head_, part);
    backlog_head_ += part;
  }
  return want;
}

std::optional<std::vector<uint8_t>> ScanStream::Take(uint32_t room,
                                                     uint32_t buffer_scans,
                                                     Clock::time_point now) {
  std::vector<uint8_t> transfer(TransferBytes(room, buffer_scans));
  if (!TakeInto(transfer.data(), room, buffer_scans, now)) return std::nullopt;
  return transfer;
}

std::optional<ScanStream::Clock::time_point> ScanStream::DueTime(
    uint32_t room, uint32_t buffer_scans) const {
  if (!running_ || rate_ <= 0) return std::nullopt;
  const uint64_t missing = MissingScans(TransferBytes(room, buffer_scans));
  const double seconds = (static_cast<double>(produced_ + missing) -
                          static_cast<double>(anchor_scans_)) /
                         rate_;
  // Rounded up, so that the scans are due when the owner looks.
  return anchor_time_ + std::chrono::microseconds(
                            static_cast<int64_t>(std::ceil(seconds * 1e6)) + 1);
}

void ScanStream::DropUnread() {
  backlog_.clear();
  backlog_head_ = 0;
}

}  // namespace tervola::virtual_amplifier
