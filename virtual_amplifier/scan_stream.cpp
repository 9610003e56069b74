#include "virtual_amplifier/scan_stream.h"

#include <algorithm>
#include <cmath>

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

void ScanStream::ProduceScans(uint64_t count) {
  if (limit_) count = std::min(count, *limit_ - std::min(*limit_, produced_));
  const uint32_t bytes = source_.scan_bytes();
  for (uint64_t n = 0; n < count; ++n, ++produced_) {
    if (unread_bytes() + bytes > kBacklogLimit) {
      produced_ += count - n;  // lost
      return;
    }
    const size_t at = backlog_.size();
    backlog_.resize(at + bytes);
    source_.NextScan(backlog_.data() + at);
  }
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

bool ScanStream::ProduceDue(Clock::time_point now, uint64_t max_scans) {
  if (!running_ || clock_ != StreamClock::kRealTime) return false;
  const uint64_t due = DueScans(now);
  if (due <= produced_) return false;
  if (unread_bytes() + source_.scan_bytes() > kBacklogLimit) {
    produced_ = limit_ ? std::min(due, *limit_) : due;  // all lost
    return false;
  }
  ProduceScans(std::min(due - produced_, max_scans));
  return due > produced_;
}

std::optional<std::vector<uint8_t>> ScanStream::Take(uint32_t room,
                                                     uint32_t buffer_scans,
                                                     Clock::time_point now) {
  if (!running_) return std::nullopt;
  const uint32_t want = TransferBytes(room, buffer_scans);
  if (clock_ == StreamClock::kRealTime)
    ProduceDue(now, MissingScans(want));
  else
    ProduceScans(MissingScans(want));
  if (unread_bytes() < want) return std::nullopt;
  const auto first = backlog_.begin() + static_cast<ptrdiff_t>(backlog_head_);
  std::vector<uint8_t> transfer(first, first + want);
  backlog_head_ += want;
  if (backlog_head_ >= backlog_.size() / 2) {
    backlog_.erase(backlog_.begin(), first + want);
    backlog_head_ = 0;
  }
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
