// The session's C interface through libtervola_session.so on the virtual
// amplifier: blocks in order with the scans a short read lost, how a stall
// and an unplug end it, a stop that leaves no read with the driver (also
// from another thread while a caller waits), plans it refuses, and the
// scan clock on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "scripted_blocks.h"
#include "tervola_session.h"
#include "virtual_amplifier/io_record.h"

namespace tervola {
namespace {

using virtual_amplifier::IoRecord;

// Two channels at 512 Hz in reads of 64 scans: 128 values a read.
constexpr uint32_t kScansPerRead = 64;
constexpr size_t kValuesPerRead = 2 * kScansPerRead;
constexpr uint32_t kBulkRead = 0x220024;
const uint8_t kChannels[] = {1, 2};

using session_testing::BlockSetting;
using session_testing::Ramp;

tervola_session_plan TwoChannels() {
  tervola_session_plan plan;
  tervola_session_plan_init(&plan);
  plan.channels = kChannels;
  plan.channel_count = 2;
  plan.reads_in_flight = 2;
  return plan;
}

class CSessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tervola_session_destroy(session_);
    session_ = nullptr;
    if (handle_ != nullptr) OM_CloseDevice(&handle_);
    handle_ = nullptr;
  }

  // The virtual amplifier of `settings`, on the virtual clock and with the
  // library's waits at a hundredth of their length unless they say
  // otherwise, recording into a fresh file; open.
  HANDLE Opened(std::string settings) {
    static int serial = 0;
    record_path_ = (std::filesystem::temp_directory_path() /
                    ("tervola-c-session-" + std::to_string(getpid()) + "-" +
                     std::to_string(serial++) + ".log"))
                       .string();
    std::filesystem::remove(record_path_);
    if (settings.find("clock=") == std::string::npos)
      settings += ";clock=virtual";
    if (settings.find("timescale=") == std::string::npos)
      settings += ";timescale=0.01";
    setenv("TERVOLA_VIRTUAL", (settings + ";record=" + record_path_).c_str(),
           1);
    handle_ = OM_OpenDevice(1);
    EXPECT_NE(handle_, nullptr);
    return handle_;
  }

  // A configured and started session on the amplifier of `settings`.
  tervola_session* Started(const std::string& settings,
                           tervola_session_plan plan = TwoChannels()) {
    HANDLE handle = Opened(settings);
    char error[TERVOLA_SESSION_ERROR_SIZE] = "";
    session_ = tervola_session_create(&handle, 1, &plan, error, sizeof error);
    EXPECT_NE(session_, nullptr) << error;
    EXPECT_TRUE(tervola_session_configure(session_, error, sizeof error))
        << error;
    EXPECT_TRUE(tervola_session_start(session_, error, sizeof error)) << error;
    return session_;
  }

  std::vector<IoRecord> Wire() const {
    return virtual_amplifier::ReadRecordFile(record_path_);
  }

  // Bulk reads the driver took, and completions it reported.
  std::pair<size_t, size_t> PostedAndCompleted() const {
    size_t posted = 0, completed = 0;
    for (const IoRecord& entry : Wire()) {
      if (entry.kind == IoRecord::Kind::kIoControl && entry.code == kBulkRead &&
          entry.succeeded)
        ++posted;
      if (entry.kind == IoRecord::Kind::kCompletion) ++completed;
    }
    return {posted, completed};
  }

 private:
  HANDLE handle_ = nullptr;
  tervola_session* session_ = nullptr;
  std::string record_path_;
};

TEST_F(CSessionTest, HandsOutBlocksInOrderWithTheScansAShortReadLost) {
  // A whole read, one that brings half its scans, and another whole one.
  const auto a = Ramp(kValuesPerRead, 0), b = Ramp(kValuesPerRead / 2, 1000),
             c = Ramp(kValuesPerRead, 2000);
  tervola_session* session =
      Started(BlockSetting(a) + BlockSetting(b) + BlockSetting(c));
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(tervola_session_block_capacity(session), kValuesPerRead);
  tervola_session_block block;
  std::vector<float> room(kValuesPerRead);

  // Into the caller's buffer, which must hold the block.
  EXPECT_EQ(tervola_session_next(session, 5000, room.data(), 3, &block),
            TERVOLA_SESSION_TOO_SMALL);
  EXPECT_EQ(block.scans, kScansPerRead);
  ASSERT_EQ(
      tervola_session_next(session, 5000, room.data(), room.size(), &block),
      TERVOLA_SESSION_SAMPLES);
  EXPECT_EQ(block.values, room.data());
  EXPECT_EQ(room, a);
  EXPECT_EQ(block.first_scan, 0u);
  EXPECT_EQ(block.values_per_scan, 2u);
  EXPECT_LE(block.first_scan_time, block.arrival_time);

  // The session's copy.
  ASSERT_EQ(tervola_session_next(session, 5000, nullptr, 0, &block),
            TERVOLA_SESSION_SAMPLES);
  EXPECT_EQ(std::vector<float>(block.values, block.values + block.scans * 2),
            b);
  EXPECT_EQ(block.first_scan, 64u);
  EXPECT_EQ(block.lost_before, 0u);
  EXPECT_EQ(block.lost_after, 32u);

  ASSERT_EQ(tervola_session_next(session, 5000, nullptr, 0, &block),
            TERVOLA_SESSION_SAMPLES);
  EXPECT_EQ(std::vector<float>(block.values, block.values + block.scans * 2),
            c);
  EXPECT_EQ(block.first_scan, 128u);
  EXPECT_EQ(block.lost_before, 32u);
  EXPECT_EQ(block.lost_total, 32u);
  // Scans and times moved on: the fit has a rate, and places its scans.
  const double rate = tervola_session_rate(session);
  EXPECT_GT(rate, 0);
  EXPECT_NEAR(
      tervola_session_scan_at(session, tervola_session_time_of(session, 150)),
      150, 1e-3);
  char error[TERVOLA_SESSION_ERROR_SIZE] = "";
  EXPECT_TRUE(tervola_session_stop(session, error, sizeof error)) << error;
}

TEST_F(CSessionTest, PlacesMarkersBeforeTheNextBlockWithTheirTextMadeValid) {
  tervola_session* session = Started("");
  ASSERT_NE(session, nullptr);
  tervola_session_block block;
  ASSERT_EQ(tervola_session_next(session, 5000, nullptr, 0, &block),
            TERVOLA_SESSION_SAMPLES);
  tervola_session_marker marker;
  EXPECT_FALSE(tervola_session_next_marker(session, &marker));
  EXPECT_TRUE(
      tervola_session_mark(session, "tone \xff", tervola_session_host_time()));
  // Blocks read ahead before the marker came carry none.
  bool placed = false;
  for (int i = 0; i < 8 && !placed; ++i) {
    ASSERT_EQ(tervola_session_next(session, 5000, nullptr, 0, &block),
              TERVOLA_SESSION_SAMPLES);
    placed = tervola_session_next_marker(session, &marker) != 0;
  }
  ASSERT_TRUE(placed);
  EXPECT_STREQ(marker.text, "tone \xef\xbf\xbd");
  EXPECT_LE(marker.scan, block.first_scan + block.scans);
  EXPECT_FALSE(tervola_session_next_marker(session, &marker));
  EXPECT_FALSE(tervola_session_mark(session, nullptr, 0));
}

TEST_F(CSessionTest, AStallAndAnUnplugEndTheSessionWithTheirStatus) {
  const struct {
    const char* settings;
    uint32_t timeout_ms;
    int32_t status;
    const char* words;
  } cases[] = {
      {";amp1.stall_after=2", 5000, TERVOLA_SESSION_STALLED,
       "stopped sending samples"},
      // A caller that polls without waiting is told of the stall too.
      {";amp1.stall_after=2", 0, TERVOLA_SESSION_STALLED,
       "stopped sending samples"},
      {";amp1.unplug_after=300", 5000, TERVOLA_SESSION_UNPLUGGED,
       "unplugged or stopped answering"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " polled every " +
                 std::to_string(c.timeout_ms) + " ms");
    tervola_session* session = Started(c.settings);
    ASSERT_NE(session, nullptr);
    tervola_session_block block;
    int32_t status;
    uint64_t scans = 0;
    while ((status = tervola_session_next(session, c.timeout_ms, nullptr, 0,
                                          &block)) == TERVOLA_SESSION_SAMPLES ||
           status == TERVOLA_SESSION_TIMED_OUT)
      scans += status == TERVOLA_SESSION_SAMPLES ? block.scans : 0;
    ASSERT_EQ(status, c.status) << block.message;
    EXPECT_NE(std::string(block.message).find(c.words), std::string::npos)
        << block.message;
    EXPECT_GT(scans, 0u);
    // It stays ended; a stop after it has nothing of its own to tell.
    EXPECT_EQ(tervola_session_next(session, 0, nullptr, 0, &block), c.status);
    char error[TERVOLA_SESSION_ERROR_SIZE] = "";
    EXPECT_TRUE(tervola_session_stop(session, error, sizeof error)) << error;
    const auto [posted, completed] = PostedAndCompleted();
    EXPECT_EQ(posted, completed);
    TearDown();
  }
}

TEST_F(CSessionTest, AStopFromAnotherThreadEndsAWaitAndLeavesNoReadInFlight) {
  // The reads after the third stall, and the session's stall rule would end
  // the wait only after two seconds: a wait that ends as ENDED, not
  // STALLED, was ended by the stop.
  tervola_session* session = Started("timescale=1;amp1.stall_after=3");
  ASSERT_NE(session, nullptr);
  std::atomic<int> blocks = 0;
  auto waiting = std::async(std::launch::async, [&] {
    tervola_session_block seen;
    int32_t status;
    while ((status = tervola_session_next(session, 60000, nullptr, 0, &seen)) ==
           TERVOLA_SESSION_SAMPLES)
      ++blocks;
    return status;
  });
  for (int i = 0; i < 5000 && blocks < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(blocks, 3);
  char error[TERVOLA_SESSION_ERROR_SIZE] = "";
  EXPECT_TRUE(tervola_session_stop(session, error, sizeof error)) << error;
  EXPECT_EQ(waiting.get(), TERVOLA_SESSION_ENDED);
  // Every read the driver took has completed, after the stop request and
  // the pipe reset.
  const auto [posted, completed] = PostedAndCompleted();
  EXPECT_GT(posted, 3u);
  EXPECT_EQ(posted, completed);
  std::vector<uint32_t> asked;
  for (const IoRecord& entry : Wire())
    if (entry.kind == IoRecord::Kind::kIoControl) asked.push_back(entry.code);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), 0x220044u);  // the pipe reset
  // A second stop tells what the first did.
  EXPECT_TRUE(tervola_session_stop(session, error, sizeof error));
}

TEST_F(CSessionTest, AStopSaysSoWhenTheDriverKeepsTheReads) {
  const uint32_t held = tervola_session_reads_held();
  tervola_session* session = Started(
      ";amp1.stall_after=1;amp1.reset_leaves_reads=never;"
      "amp1.cancel_leaves_reads=1");
  ASSERT_NE(session, nullptr);
  tervola_session_block block;
  ASSERT_EQ(tervola_session_next(session, 5000, nullptr, 0, &block),
            TERVOLA_SESSION_SAMPLES);
  char error[TERVOLA_SESSION_ERROR_SIZE] = "";
  EXPECT_FALSE(tervola_session_stop(session, error, sizeof error));
  EXPECT_NE(std::string(error).find("kept for the driver"), std::string::npos)
      << error;
  EXPECT_EQ(tervola_session_reads_held() - held, 2u);
  // Closing the handle ends them; only then are they freed.
  TearDown();
  EXPECT_EQ(tervola_session_reads_held(), held);
}

TEST_F(CSessionTest, RefusesPlansItCannotRun) {
  HANDLE handle = Opened("");
  ASSERT_NE(handle, nullptr);
  const uint8_t twice[] = {3, 3}, beyond[] = {17};
  const struct {
    const char* what;
    void (*change)(tervola_session_plan&, const uint8_t*, const uint8_t*);
    const char* words;
  } cases[] = {
      {"no rate", [](auto& p, auto, auto) { p.rate = 0; }, "the rate"},
      {"no channel", [](auto& p, auto, auto) { p.channel_count = 0; },
       "1 to 16 channels"},
      {"a channel twice",
       [](auto& p, auto t, auto) { p.channels = t, p.channel_count = 2; },
       "listed twice"},
      {"channel 17",
       [](auto& p, auto, auto b) { p.channels = b, p.channel_count = 1; },
       "channels are 1 to 16"},
      {"no read in flight", [](auto& p, auto, auto) { p.reads_in_flight = 0; },
       "reads in flight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tervola_session_plan plan = TwoChannels();
    c.change(plan, twice, beyond);
    char error[TERVOLA_SESSION_ERROR_SIZE] = "";
    EXPECT_EQ(tervola_session_create(&handle, 1, &plan, error, sizeof error),
              nullptr);
    EXPECT_NE(std::string(error).find(c.words), std::string::npos) << error;
  }
  const tervola_session_plan plan = TwoChannels();
  HANDLE none = nullptr;
  char small[8];
  EXPECT_EQ(tervola_session_create(&none, 1, &plan, small, sizeof small),
            nullptr);
  EXPECT_STREQ(small, "amplifi");  // cut to fit
  // A filter the catalogue lacks: configure says which call failed.
  tervola_session_plan unknown_filter = TwoChannels();
  unknown_filter.bandpass = 9999;
  tervola_session* session =
      tervola_session_create(&handle, 1, &unknown_filter, nullptr, 0);
  ASSERT_NE(session, nullptr);
  char error[TERVOLA_SESSION_ERROR_SIZE] = "";
  EXPECT_FALSE(tervola_session_configure(session, error, sizeof error));
  EXPECT_NE(std::string(error).find("setting the band-pass filter on channel"),
            std::string::npos)
      << error;
  // Never started: it has nothing to hand out and stops at once.
  tervola_session_block block;
  EXPECT_EQ(tervola_session_next(session, 0, nullptr, 0, &block),
            TERVOLA_SESSION_ENDED);
  EXPECT_TRUE(tervola_session_stop(session, nullptr, 0));
  tervola_session_destroy(session);
}

TEST(CScanClockTest, FitsTheLineThroughItsPointsAndSaysWhenNoneFits) {
  tervola_scan_clock* clock = tervola_scan_clock_create(500);
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(tervola_scan_clock_time_of(clock, 10), 0);
  // 512 scans a second from 1000 s on, a day's worth of seconds in.
  tervola_scan_clock_add(clock, 64, 86400 + 64 / 512.0);
  EXPECT_FALSE(tervola_scan_clock_fitted(clock));
  EXPECT_EQ(tervola_scan_clock_rate(clock), 500);
  tervola_scan_clock_add(clock, 128, 86400 + 128 / 512.0);
  tervola_scan_clock_add(clock, 192, 86400 + 192 / 512.0);
  EXPECT_TRUE(tervola_scan_clock_fitted(clock));
  EXPECT_NEAR(tervola_scan_clock_rate(clock), 512, 1e-6);
  EXPECT_NEAR(tervola_scan_clock_time_of(clock, 0), 86400, 1e-9);
  EXPECT_NEAR(tervola_scan_clock_scan_at(clock, 86401), 512, 1e-6);
  tervola_scan_clock_destroy(clock);

  tervola_scan_clock* standing = tervola_scan_clock_create(256);
  tervola_scan_clock_add(standing, 64, 5);
  tervola_scan_clock_add(standing, 64, 6);  // no scan moved on
  EXPECT_FALSE(tervola_scan_clock_fitted(standing));
  EXPECT_EQ(tervola_scan_clock_rate(standing), 256);
  tervola_scan_clock_destroy(standing);
}

}  // namespace
}  // namespace tervola
