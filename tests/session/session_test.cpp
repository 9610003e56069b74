// The session's read loop on the virtual amplifier: what its sinks get
// (blocks, scan indices, lost scans, markers), how it ends (complete,
// stop flag, stall, unplug), and the rule between recordings and impedance
// measurements.
#include "session/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scripted_blocks.h"

namespace tervola::session {
namespace {

// Two channels at 512 Hz in reads of 64 scans: 128 values a read.
constexpr size_t kScansPerRead = 64;
constexpr size_t kValuesPerRead = 2 * kScansPerRead;

RecordPlan TwoChannels() {
  RecordPlan plan;
  plan.rate = 512;
  plan.channels = {1, 2};
  plan.labels = {"Fp1", "Fp2"};
  plan.reads_per_second = 8;
  plan.reads_in_flight = 2;
  return plan;
}

using session_testing::BlockSetting;
using session_testing::Ramp;

struct Seen {
  uint64_t first_scan, lost_before, lost_total;
  std::vector<float> values;
};

// Keeps what it is handed; `on_write` decides whether the session goes on.
class CollectingSink : public Sink {
 public:
  std::function<bool(size_t blocks)> on_write = [](size_t) { return true; };
  std::vector<Seen> blocks;
  std::vector<Marker> markers;
  std::vector<EndReason> closed;
  size_t values_per_scan = 0;

  bool Open(const SessionInfo& info, std::string*) override {
    values_per_scan = info.values_per_scan;
    return true;
  }
  bool Write(const Block& block, std::string*) override {
    EXPECT_LE(block.first_scan_time, block.arrival_time + 1e-9);
    blocks.push_back(
        {block.first_scan,
         block.lost_before,
         block.lost_total,
         {block.values, block.values + block.scans * values_per_scan}});
    return on_write(blocks.size());
  }
  void Mark(const Marker& marker) override { markers.push_back(marker); }
  bool Close(const SessionEnd& end, std::string*) override {
    closed.push_back(end.reason);
    return true;
  }
};

class RecordingSink : public CollectingSink {
 public:
  bool records() const override { return true; }
};

class SessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle_ != nullptr) OM_CloseDevice(&handle_);
  }
  // A virtual amplifier on a virtual clock with the library's waits at a
  // hundredth of their length.
  Session& Open(const std::string& settings, RecordPlan plan = TwoChannels()) {
    setenv("TERVOLA_VIRTUAL",
           ("clock=virtual;timescale=0.01" + settings).c_str(), 1);
    handle_ = OM_OpenDevice(1);
    EXPECT_NE(handle_, nullptr);
    OpenAmplifier amplifier;
    amplifier.handle = handle_;
    amplifier.info.port = 1;
    session_.emplace(std::vector<OpenAmplifier>{amplifier}, std::move(plan));
    std::string error;
    EXPECT_TRUE(session_->Configure(&error)) << error;
    return *session_;
  }

  volatile std::sig_atomic_t stop_ = 0;

 private:
  HANDLE handle_ = nullptr;
  std::optional<Session> session_;
};

TEST_F(SessionTest, HandsOnBlocksWithTheirScanIndexAndTheScansLostBefore) {
  // A whole read, one that brings half its scans, and another whole one.
  const auto a = Ramp(kValuesPerRead, 0), b = Ramp(kValuesPerRead / 2, 1000),
             c = Ramp(kValuesPerRead, 2000);
  Session& session = Open(BlockSetting(a) + BlockSetting(b) + BlockSetting(c));
  CollectingSink sink;
  sink.on_write = [](size_t blocks) { return blocks < 3; };
  session.AddSink(&sink);
  const SessionEnd end = session.Run(&stop_);
  EXPECT_EQ(end.reason, EndReason::kComplete) << end.message;
  ASSERT_EQ(sink.blocks.size(), 3u);
  EXPECT_EQ(sink.blocks[0].values, a);
  EXPECT_EQ(sink.blocks[1].values, b);
  EXPECT_EQ(sink.blocks[2].values, c);
  // The half read's missing 32 scans keep their place before the third.
  EXPECT_EQ(sink.blocks[1].first_scan, 64u);
  EXPECT_EQ(sink.blocks[2].first_scan, 128u);
  EXPECT_EQ(sink.blocks[2].lost_before, 32u);
  EXPECT_EQ(sink.blocks[2].lost_total, 32u);
  EXPECT_EQ(sink.blocks[1].lost_before, 0u);
  EXPECT_EQ(end.lost, 32u);
  EXPECT_EQ(end.scans, 160u);
  EXPECT_TRUE(sink.closed.empty());
  EXPECT_TRUE(session.Finish(nullptr));
  EXPECT_EQ(sink.closed, std::vector<EndReason>{EndReason::kComplete});
}

TEST_F(SessionTest, EndsAsTheAmplifierOrTheStopFlagEndsIt) {
  struct Case {
    const char* settings;
    EndReason reason;
    const char* message;  // a part of it
  } cases[] = {
      {";amp1.stall_after=3", EndReason::kStalled,
       "the amplifier stopped sending samples"},
      {";amp1.unplug_after=256", EndReason::kUnplugged, "unplugged"},
      {"", EndReason::kInterrupted, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    TearDown();
    stop_ = 0;
    Session& session = Open(c.settings);
    CollectingSink sink;
    // The stop flag, as a signal handler raises it, after five blocks.
    sink.on_write = [&](size_t blocks) {
      if (blocks == 5) stop_ = 2;
      return true;
    };
    session.AddSink(&sink);
    const SessionEnd end = session.Run(&stop_);
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_NE(end.message.find(c.message), std::string::npos) << end.message;
    EXPECT_GE(sink.blocks.size(), c.reason == EndReason::kStalled ? 3u : 4u);
    session.Finish(nullptr);
    EXPECT_EQ(sink.closed, std::vector<EndReason>{c.reason});
  }
}

TEST_F(SessionTest,
       NoRecordingDuringAnImpedanceMeasurementNorOneDuringARecording) {
  Session& session = Open("");
  CollectingSink display;
  RecordingSink file;
  std::string error;
  // Asked from the page during the stream: the run pauses after this block.
  display.on_write = [&](size_t blocks) {
    if (blocks == 2) {
      EXPECT_TRUE(session.AskImpedance(&error)) << error;
    }
    if (blocks == 3) {
      EXPECT_TRUE(session.StartRecording(&file, &error)) << error;
      EXPECT_FALSE(session.AskImpedance(&error));
      EXPECT_NE(error.find("stop the recording first"), std::string::npos);
    }
    return blocks < 4;
  };
  session.AddSink(&display);
  const SessionEnd paused = session.Run(&stop_);
  EXPECT_EQ(paused.reason, EndReason::kPaused);
  EXPECT_EQ(display.blocks.size(), 2u);
  EXPECT_FALSE(session.StartRecording(&file, &error));
  EXPECT_NE(error.find("impedances"), std::string::npos) << error;

  std::vector<int> electrodes;
  ASSERT_TRUE(session.MeasureImpedances(
      3, [&](int electrode, double) { electrodes.push_back(electrode); },
      &stop_, &error))
      << error;
  EXPECT_EQ(electrodes, (std::vector<int>{1, 2, 3}));

  // The next run counts on; the recording that joins gets its first block.
  const SessionEnd end = session.Run(&stop_);
  EXPECT_EQ(end.reason, EndReason::kComplete) << end.message;
  ASSERT_EQ(display.blocks.size(), 4u);
  EXPECT_EQ(display.blocks[2].first_scan, 2 * kScansPerRead);
  ASSERT_EQ(file.blocks.size(), 2u);
  EXPECT_EQ(file.blocks[0].first_scan, display.blocks[2].first_scan);
  EXPECT_TRUE(session.recording());
  EXPECT_TRUE(session.StopRecording(&file, &error));
  EXPECT_EQ(file.closed.size(), 1u);
  EXPECT_TRUE(session.AskImpedance(&error)) << error;
}

TEST_F(SessionTest, PlacesMarkersOnTheScanClockWithTheirTextMadeValid) {
  Session& session = Open("");
  CollectingSink sink;
  sink.on_write = [&](size_t blocks) {
    if (blocks == 3)
      session.Mark("go\xff", "page", session.clock().TimeOf(100));
    return blocks < 4;
  };
  session.AddSink(&sink);
  session.Run(&stop_);
  // On the virtual clock the blocks arrive at once: the fit is the one the
  // session had when it handed the marker on (the last block's).
  ASSERT_EQ(sink.markers.size(), 1u);
  EXPECT_EQ(sink.markers[0].scan,
            std::llround(session.clock().ScanAt(sink.markers[0].time)));
  EXPECT_LE(sink.markers[0].scan, 4 * kScansPerRead);
  EXPECT_EQ(sink.markers[0].text, "go\xEF\xBF\xBD");
  EXPECT_EQ(sink.markers[0].source, "page");
}

}  // namespace
}  // namespace tervola::session
