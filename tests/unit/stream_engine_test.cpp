/*
 * Tests StreamEngine with a source whose bytes tell which scan and which recording they belong to,
 * so lost, repeated or reordered data shows in the values. A PostedRead hands the engine a buffer
 * and an overlapped record; the engine fills the buffer behind the header, sets status and byte
 * count, and signals the event. Tests set the scans per transfer before Start and may post reads
 * before or after it. The fixture's tests run under both clocks, and two further tests compare the
 * clocks and check real-time pacing.
 */
#include "stream_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "device_provider.h"

namespace tervola::virtual_amplifier {
namespace {

// Each read's data begins after this many bytes, and the byte count it reports includes them.
constexpr uint32_t kHeader = 38;

// Scans of `values` 32-bit words each: the scan's number within its
// recording, then the recording's number.
class CountingSource : public ScanSource {
 public:
  explicit CountingSource(uint32_t values) : values_(values) {}
  // The first recording is number 1, because the counter starts at 0 and is raised here.
  void Begin() override {
    ++recording_;
    scan_ = 0;
  }
  uint32_t scan_bytes() const override { return 4 * values_; }
  void NextScan(uint8_t* out) override {
    for (uint32_t v = 0; v < values_; ++v) {
      // Word 0 carries the scan number and every later word the recording number. With two values,
      // scan 3 of recording 1 is {3, 1}.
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

// One bulk read: its buffer and overlapped record.
struct PostedRead {
  // A zeroed record would look like a finished read, so it is marked pending before it is posted.
  // The engine is given the addresses of buffer and record, so the object must stay in place until
  // the read completes.
  explicit PostedRead(uint32_t data_bytes)
      : buffer(kHeader + data_bytes), event(platform::CreateAutoResetEvent()) {
    overlapped.Internal = STATUS_PENDING;
    overlapped.hEvent = event;
  }
  ~PostedRead() { platform::CloseHandle(event); }

  StreamEngine::PostOutcome PostTo(StreamEngine& engine) {
    return engine.Post(buffer.data(), static_cast<uint32_t>(buffer.size()),
                       kHeader, &overlapped);
  }
  // Looks without waiting. Tests use it where the call just made must already have completed the
  // read before returning.
  bool Done() const { return platform::IsIoComplete(&overlapped); }
  // A successful wait consumes the auto-reset event, so one completion satisfies one Wait.
  bool Wait(uint32_t ms = 5000) {
    return platform::WaitForEvent(event, ms) ==
           platform::WaitResult::kSignalled;
  }
  // Copied out because the data starts at byte 38, which is not aligned for a 32-bit load. With
  // 8-byte scans, word 2k is the number of the k-th scan in the read.
  uint32_t Word(size_t index) const {
    uint32_t word;
    std::memcpy(&word, buffer.data() + kHeader + 4 * index, 4);
    return word;
  }
  uint32_t status() const { return static_cast<uint32_t>(overlapped.Internal); }
  uint32_t bytes() const {
    return static_cast<uint32_t>(overlapped.InternalHigh);
  }

  std::vector<uint8_t> buffer;
  HANDLE event;
  OVERLAPPED overlapped{};
};

// The source is declared before the engine and so outlives it. The engine sits behind a pointer so
// that a test can destroy it early.
class StreamEngineTest : public ::testing::TestWithParam<StreamClock> {
 protected:
  CountingSource source_{2};
  std::unique_ptr<StreamEngine> engine_ =
      std::make_unique<StreamEngine>(source_, GetParam());
};

TEST_P(StreamEngineTest, ConsecutiveReadsContinueTheStream) {
  StreamEngine& engine = *engine_;
  engine.SetBufferScans(8);
  engine.Start(4000);
  // Reads larger than a transfer take one transfer; a smaller one takes
  // what it holds, down to part of a scan.
  const uint32_t rooms[] = {8 * 8 + 100, 8 * 8, 20, 8 * 8, 6};
  std::vector<std::unique_ptr<PostedRead>> reads;
  for (uint32_t room : rooms) {
    reads.push_back(std::make_unique<PostedRead>(room));
    reads.back()->PostTo(engine);
  }
  std::vector<uint8_t> stream;
  for (auto& read : reads) {
    ASSERT_TRUE(read->Wait());
    ASSERT_EQ(read->status(), 0u);
    const uint32_t got = read->bytes() - kHeader;
    EXPECT_EQ(got, std::min<uint32_t>(64, read->buffer.size() - kHeader));
    stream.insert(stream.end(), read->buffer.begin() + kHeader,
                  read->buffer.begin() + kHeader + got);
  }
  ASSERT_EQ(stream.size(), 64u + 64 + 20 + 64 + 6);
  // The 218 bytes make 27 whole scans; the two bytes left over are not checked.
  for (size_t scan = 0; scan < stream.size() / 8; ++scan) {
    uint32_t number;
    std::memcpy(&number, stream.data() + 8 * scan, 4);
    ASSERT_EQ(number, scan);
  }
}

TEST_P(StreamEngineTest, ReadWaitsWhileStoppedUntilStartOrReset) {
  StreamEngine& engine = *engine_;
  engine.SetBufferScans(4);
  PostedRead early(32);
  EXPECT_EQ(early.PostTo(engine), StreamEngine::PostOutcome::kPending);
  EXPECT_FALSE(early.Wait(50));
  engine.Start(1000);
  ASSERT_TRUE(early.Wait());
  EXPECT_EQ(early.Word(0), 0u);
  // Word 6 opens the fourth scan of the read, which is number 3.
  EXPECT_EQ(early.Word(6), 3u);

  engine.Stop();
  PostedRead late(32);
  late.PostTo(engine);
  EXPECT_FALSE(late.Wait(50));
  engine.ResetPipe();
  // No wait here: ResetPipe has to finish the read before it returns.
  ASSERT_TRUE(late.Done());
  EXPECT_EQ(late.status(), platform::kStatusCancelled);
  EXPECT_EQ(engine.pending_reads(), 0u);
}

TEST_P(StreamEngineTest, EachStartBeginsANewRecording) {
  StreamEngine& engine = *engine_;
  engine.SetBufferScans(2);
  for (uint32_t recording = 1; recording <= 2; ++recording) {
    engine.Start(1000);
    PostedRead read(16);
    read.PostTo(engine);
    ASSERT_TRUE(read.Wait());
    EXPECT_EQ(read.Word(0), 0u);
    // The source counts calls of Begin, so this shows that each Start makes exactly one.
    EXPECT_EQ(read.Word(1), recording);
    engine.Stop();
  }
}

TEST_P(StreamEngineTest, QueuedBlockGoesToTheOldestReadAheadOfScans) {
  StreamEngine& engine = *engine_;
  engine.SetBufferScans(1);
  PostedRead table(8);
  table.PostTo(engine);
  // The read has room for 8 of the 10 bytes and takes the first 8. The last two do not turn up in
  // the reads after Start.
  engine.QueueBlock({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // while stopped
  ASSERT_TRUE(table.Done());
  EXPECT_EQ(table.bytes(), kHeader + 8);
  EXPECT_EQ(table.buffer.back(), 8);

  engine.Start(1000);
  engine.QueueBlock({0xAA});
  PostedRead first(8), second(8);
  first.PostTo(engine);
  second.PostTo(engine);
  ASSERT_TRUE(first.Wait());
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(first.bytes(), kHeader + 1);
  EXPECT_EQ(first.buffer[kHeader], 0xAA);
  EXPECT_EQ(second.Word(0), 0u);  // the scans start where they started
}

TEST_P(StreamEngineTest, StalledPipeCompletesNothingUntilReleased) {
  StreamEngine& engine = *engine_;
  engine.SetBufferScans(1);
  // Stalled before Start, so scans fall due while the read is held back.
  engine.SetStalled(true);
  engine.Start(1000);
  PostedRead read(8);
  read.PostTo(engine);
  EXPECT_FALSE(read.Wait(50));
  engine.SetStalled(false);
  EXPECT_TRUE(read.Wait());
}

TEST_P(StreamEngineTest, UnplugEndsReadsAndRefusesNewOnes) {
  StreamEngine& engine = *engine_;
  PostedRead waiting(8);
  waiting.PostTo(engine);
  engine.Unplug();
  ASSERT_TRUE(waiting.Done());
  EXPECT_EQ(waiting.status(), platform::kStatusDeviceError);
  PostedRead later(8);
  EXPECT_EQ(later.PostTo(engine), StreamEngine::PostOutcome::kFailed);
  // Starting an unplugged engine must not bring a read back into the queue.
  engine.Start(100);
  EXPECT_EQ(engine.pending_reads(), 0u);
}

TEST_P(StreamEngineTest, DestroyingTheEngineEndsWaitingReads) {
  PostedRead read(8);
  read.PostTo(*engine_);
  // The engine goes before the read does, so it has to complete the read while buffer and record
  // still exist.
  engine_.reset();
  ASSERT_TRUE(read.Done());
  EXPECT_EQ(read.status(), platform::kStatusCancelled);
}

INSTANTIATE_TEST_SUITE_P(BothClocks, StreamEngineTest,
                         ::testing::Values(StreamClock::kVirtual,
                                           StreamClock::kRealTime),
                         [](const auto& info) {
                           // Becomes part of the test's name, where GoogleTest accepts only
                           // letters, digits and underscores.
                           return info.param == StreamClock::kVirtual
                                      ? "Virtual"
                                      : "RealTime";
                         });

TEST(StreamEngineClockTest, BothClocksGiveTheSameBytes) {
  std::vector<std::vector<uint8_t>> streams;
  for (StreamClock clock : {StreamClock::kVirtual, StreamClock::kRealTime}) {
    CountingSource source(3);
    StreamEngine engine(source, clock);
    // 50 scans of 12 bytes make transfers of 600 bytes, exactly the room of each read below, so
    // the whole buffer can be taken as data.
    engine.SetBufferScans(50);
    engine.Start(5000);
    std::vector<uint8_t> stream;
    // Two reads in flight at a time, as a double-buffered reader has them.
    PostedRead a(600), b(600);
    a.PostTo(engine);
    for (int block = 0; block < 6; ++block) {
      PostedRead& current = block % 2 == 0 ? a : b;
      PostedRead& next = block % 2 == 0 ? b : a;
      // A read that is used again still holds its last status, so it is set back to pending before
      // it is posted.
      next.overlapped.Internal = STATUS_PENDING;
      next.PostTo(engine);
      ASSERT_TRUE(current.Wait());
      // Copied before the next pass posts this buffer again and the engine overwrites it.
      stream.insert(stream.end(), current.buffer.begin() + kHeader,
                    current.buffer.end());
      current.overlapped.Internal = STATUS_PENDING;
    }
    // One read is still in flight after the last pass. `a` and `b` are destroyed before the
    // engine, so it must be ended here.
    engine.ResetPipe();
    streams.push_back(stream);
  }
  EXPECT_EQ(streams[0], streams[1]);
}

TEST(StreamEngineClockTest, RealTimeReadCompletesNoEarlierThanItsData) {
  CountingSource source(1);
  StreamEngine engine(source, StreamClock::kRealTime);
  engine.SetBufferScans(100);
  // Taken before Start, so the measured time cannot come out shorter than the stream's own. 100
  // scans at 1000 per second need 100 ms. No upper limit is tested, since a busy machine may be
  // late.
  const auto start = std::chrono::steady_clock::now();
  engine.Start(1000);
  PostedRead read(400);
  read.PostTo(engine);
  ASSERT_TRUE(read.Wait());
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace tervola::virtual_amplifier
