/*
 * Drives a ScanStream with time points computed by the tests, so arrival times are checked without
 * waiting for them. The counting source puts its scan and recording numbers into the bytes, so a
 * lost, repeated or reordered scan shows as a wrong word. The parameterized tests run on both
 * clocks, where a helper first moves the time to the transfer's due point if the clock is real
 * time. The remaining tests pin down due times, rate changes, equal bytes on both clocks and the
 * dropping of unread scans.
 */
#include "virtual_amplifier/scan_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tervola::virtual_amplifier {
namespace {

using std::chrono::milliseconds;
using Clock = ScanStream::Clock;

// Scans of `values` 32-bit words: the scan's number within its recording,
// then the recording's number.
class CountingSource : public ScanSource {
 public:
  explicit CountingSource(uint32_t values) : values_(values) {}
  // Counts from 1: the first Begin makes recording 1. The tests compare this number after each
  // Start, so a missing or extra Begin would show.
  void Begin() override {
    ++recording_;
    scan_ = 0;
  }
  uint32_t scan_bytes() const override { return 4 * values_; }
  void NextScans(uint8_t* out, uint64_t count) override {
    for (; count > 0; --count, out += scan_bytes()) NextScan(out);
  }
  void NextScan(uint8_t* out) {
    // With `values_` 0 nothing is written and `out` never advances, yet the scan still counts.
    for (uint32_t v = 0; v < values_; ++v) {
      const uint32_t word = v == 0 ? scan_ : recording_;
      std::memcpy(out + 4 * v, &word, 4);
    }
    ++scan_;
  }

 private:
  uint32_t values_;
  uint32_t recording_ = 0;
  uint32_t scan_ = 0;
};

// `index` counts words, not scans: with two words per scan, scan n has its number at word 2n. The
// copy avoids reading a uint32_t through a possibly misaligned byte pointer.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t index) {
  uint32_t word;
  std::memcpy(&word, bytes.data() + 4 * index, 4);
  return word;
}

class ScanStreamTest : public ::testing::TestWithParam<StreamClock> {
 protected:
  // Takes a transfer, on the real-time clock once it is due.
  std::optional<std::vector<uint8_t>> TakeWhenDue(uint32_t room,
                                                  uint32_t buffer_scans) {
    if (GetParam() == StreamClock::kRealTime) {
      auto due = stream_.DueTime(room, buffer_scans);
      if (!due) return std::nullopt;
      // The due time may already have passed; the time must not run backwards between transfers.
      now_ = std::max(now_, *due);
    }
    return stream_.Take(room, buffer_scans, now_);
  }

  // Declared before `stream_`, which is constructed from it. Two words make a scan of 8 bytes.
  CountingSource source_{2};
  ScanStream stream_{source_, GetParam()};
  Clock::time_point now_ = Clock::now();
};

TEST_P(ScanStreamTest, ConsecutiveTransfersContinueTheStream) {
  stream_.Start(4000, now_);
  // A read larger than a transfer takes one transfer; a smaller one takes
  // what it holds, down to part of a scan.
  std::vector<uint8_t> stream;
  // The 20-byte read takes two and a half scans: after 16 whole scans it ends in the middle of
  // scan 18, and the next transfer must begin with that scan's second word.
  for (uint32_t room : {8 * 8 + 100, 8 * 8, 20, 8 * 8, 6}) {
    auto transfer = TakeWhenDue(room, 8);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->size(), std::min<uint32_t>(room, 64));
    stream.insert(stream.end(), transfer->begin(), transfer->end());
  }
  ASSERT_EQ(stream.size(), 64u + 64 + 20 + 64 + 6);
  // 218 bytes hold 27 whole scans; the division leaves out the last 2 bytes, a partial scan.
  for (size_t scan = 0; scan < stream.size() / 8; ++scan)
    ASSERT_EQ(Word(stream, 2 * scan), scan);
}

TEST_P(ScanStreamTest, NothingWhileStoppedAndEachStartBeginsANewRecording) {
  EXPECT_FALSE(stream_.Take(8, 1, now_));
  EXPECT_FALSE(stream_.DueTime(8, 1));
  for (uint32_t recording = 1; recording <= 2; ++recording) {
    stream_.Start(1000, now_);
    auto transfer = TakeWhenDue(16, 2);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(Word(*transfer, 0), 0u);
    EXPECT_EQ(Word(*transfer, 1), recording);
    stream_.Stop();
    // At 1000 scans per second, 100 ms would have brought plenty of scans had the stream still
    // been running.
    EXPECT_FALSE(stream_.Take(8, 1, now_ + milliseconds(100)));
  }
}

TEST_P(ScanStreamTest, EmptyScansAndEmptyReadsCompleteAtOnce) {
  CountingSource nothing(0);
  ScanStream stream(nothing, GetParam());
  stream.Start(1000, now_);
  // An optional holding an empty vector is a completed transfer; an empty optional, meaning no
  // transfer yet, would compare unequal. No time has passed since Start, so neither case may wait
  // for scans.
  EXPECT_EQ(stream.Take(64, 8, now_), std::vector<uint8_t>{});
  stream_.Start(1000, now_);
  EXPECT_EQ(stream_.Take(0, 8, now_), std::vector<uint8_t>{});
}

INSTANTIATE_TEST_SUITE_P(BothClocks, ScanStreamTest,
                         ::testing::Values(StreamClock::kVirtual,
                                           StreamClock::kRealTime),
                         [](const auto& info) {
                           return info.param == StreamClock::kVirtual
                                      ? "Virtual"
                                      : "RealTime";
                         });

TEST(ScanStreamClockTest, RealTimeScansArriveAtTheRate) {
  CountingSource source(1);
  ScanStream stream(source, StreamClock::kRealTime);
  const Clock::time_point start = Clock::now();
  stream.Start(1000, start);
  // 400 bytes are 100 scans of one word, which take 100 ms at this rate. At 99 ms one scan is
  // still lacking, and no partial transfer is handed out.
  EXPECT_FALSE(stream.Take(400, 100, start + milliseconds(99)));
  const auto due = stream.DueTime(400, 100);
  ASSERT_TRUE(due);
  EXPECT_GE(*due, start + milliseconds(100));
  EXPECT_LE(*due, start + milliseconds(101));
  auto transfer = stream.Take(400, 100, *due);
  ASSERT_TRUE(transfer);
  EXPECT_EQ(Word(*transfer, 99), 99u);

  // Scans keep arriving while no read waits, and a new rate counts from
  // the scans already due.
  stream.SetRate(2000, start + milliseconds(150));
  // By 200 ms, 150 scans are due at the old rate and 50 ms * 2000 = 100 at the new one, 250 in
  // all. The first call stops at its limit of 100 and returns true because 50 remain; the second
  // makes those and returns false.
  EXPECT_TRUE(stream.ProduceDue(start + milliseconds(200), 100));
  EXPECT_EQ(stream.scans_produced(), 200u);  // a bounded piece at a time
  EXPECT_FALSE(stream.ProduceDue(start + milliseconds(200), 100));
  EXPECT_EQ(stream.scans_produced(), 250u);
}

TEST(ScanStreamClockTest, BothClocksGiveTheSameBytes) {
  std::vector<std::vector<uint8_t>> streams;
  for (StreamClock clock : {StreamClock::kVirtual, StreamClock::kRealTime}) {
    CountingSource source(3);
    ScanStream stream(source, clock);
    Clock::time_point now = Clock::now();
    stream.Start(5000, now);
    std::vector<uint8_t> bytes;
    for (int block = 0; block < 6; ++block) {
      now += milliseconds(7);  // a reader a little slower than the scans
      stream.ProduceDue(now, 1000);
      // A transfer is 50 scans of 12 bytes, or 10 ms of signal. The 7 ms step alone brings 35
      // scans, so on the real-time clock the time moves on to the due point before Take.
      if (auto due = stream.DueTime(600, 50)) now = std::max(now, *due);
      auto transfer = stream.Take(600, 50, now);
      ASSERT_TRUE(transfer);
      bytes.insert(bytes.end(), transfer->begin(), transfer->end());
    }
    streams.push_back(bytes);
  }
  EXPECT_EQ(streams[0], streams[1]);
}

TEST(ScanStreamClockTest, ResetDropsUnreadScans) {
  CountingSource source(1);
  ScanStream stream(source, StreamClock::kRealTime);
  const Clock::time_point start = Clock::now();
  stream.Start(1000, start);
  stream.ProduceDue(start + milliseconds(10), 1000);
  stream.DropUnread();
  auto transfer = stream.Take(4, 1, start + milliseconds(11));
  ASSERT_TRUE(transfer);
  // Scans 0 to 9 were made by 10 ms and dropped. Numbering goes on from there, since dropping does
  // not begin a new recording.
  EXPECT_EQ(Word(*transfer, 0), 10u);
}

}  // namespace
}  // namespace tervola::virtual_amplifier
