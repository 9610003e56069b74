#include "scan_stream.h"

#include <algorithm>
#include <cmath>

namespace tervola::virtual_amplifier {

void ScanStream::Start(double scans_per_second, Clock::time_point now) {
  DropUnread();
  source_.Begin();
  produced_ = 0;
  running_ = true;
  SetRate(scans_per_second, now);
}

void ScanStream::Stop() {
  running_ = false;
  DropUnread();
}

void ScanStream::SetRate(double scans_per_second, Clock::time_point now) {
  if (running_ && clock_ == StreamClock::kRealTime) ProduceDue(now);
  rate_ = scans_per_second;
  anchor_time_ = now;
  anchor_scans_ = produced_;
}

uint32_t ScanStream::TransferBytes(uint32_t room, uint32_t buffer_scans) const {
  const uint64_t transfer = uint64_t{buffer_scans} * source_.scan_bytes();
  return static_cast<uint32_t>(std::min<uint64_t>(room, transfer));
}

void ScanStream::ProduceScans(uint64_t count) {
  if (limit_) count = std::min(count, *limit_ - std::min(*limit_, produced_));
  const uint32_t bytes = source_.scan_bytes();
  for (uint64_t n = 0; n < count; ++n, ++produced_) {
    if (unread_bytes() + bytes > kBacklogLimit) {
      dropped_scan_.resize(bytes);
      source_.NextScan(dropped_scan_.data());
      continue;
    }
    const size_t at = backlog_.size();
    backlog_.resize(at + bytes);
    source_.NextScan(backlog_.data() + at);
  }
}

void ScanStream::ProduceDue(Clock::time_point now) {
  if (!running_ || clock_ != StreamClock::kRealTime) return;
  // In whole nanoseconds first, so that a scan is due exactly on its time.
  const auto elapsed_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor_time_)
          .count();
  if (elapsed_ns <= 0) return;
  const auto due =
      anchor_scans_ + static_cast<uint64_t>(std::floor(
                          static_cast<double>(elapsed_ns) * rate_ / 1e9));
  if (due > produced_) ProduceScans(due - produced_);
}

std::optional<std::vector<uint8_t>> ScanStream::Take(uint32_t room,
                                                     uint32_t buffer_scans,
                                                     Clock::time_point now) {
  if (!running_) return std::nullopt;
  const uint32_t want = TransferBytes(room, buffer_scans);
  if (clock_ == StreamClock::kRealTime) {
    ProduceDue(now);
    if (unread_bytes() < want) return std::nullopt;
  } else if (unread_bytes() < want) {
    const uint32_t scan = source_.scan_bytes();
    ProduceScans((want - unread_bytes() + scan - 1) / scan);
    if (unread_bytes() < want) return std::nullopt;
  }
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
  const uint32_t want = TransferBytes(room, buffer_scans);
  const uint32_t scan = source_.scan_bytes();
  const uint64_t missing =
      unread_bytes() >= want ? 0 : (want - unread_bytes() + scan - 1) / scan;
  const double seconds =
      static_cast<double>(produced_ + missing - anchor_scans_) / rate_;
  // Rounded up, so that the scans are due when the owner looks.
  return anchor_time_ + std::chrono::microseconds(
                            static_cast<int64_t>(std::ceil(seconds * 1e6)) + 1);
}

void ScanStream::DropUnread() {
  backlog_.clear();
  backlog_head_ = 0;
}

}  // namespace tervola::virtual_amplifier
