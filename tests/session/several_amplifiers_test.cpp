// Several virtual amplifiers as one instrument: scans put together by scan
// index, the sync cable keeping them in step, and a run that ends when
// their clocks drift apart, naming the amplifier and its drift.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "session/session.h"

namespace tervola::session {
namespace {

constexpr size_t kAmplifiers = 4;
constexpr int kRate = 2048;

// Every amplifier's trigger value at each scan, and where each one's lines
// went up.
class TriggerSink : public Sink {
 public:
  bool Open(const SessionInfo& info, std::string*) override {
    info_ = info;
    return true;
  }
  bool Write(const Block& block, std::string*) override {
    for (size_t s = 0; s < block.scans; ++s) {
      const float* scan = block.values + s * info_.values_per_scan;
      for (size_t k = 0; k < info_.triggers; ++k) {
        const float value = scan[info_.channels + k];
        if (value != 0 && last_[k] == 0)
          onsets[k].push_back(block.first_scan + s);
        last_[k] = value;
      }
    }
    scans = block.first_scan + block.scans;
    return scans < wanted;
  }
  uint64_t wanted = UINT64_MAX;
  uint64_t scans = 0;
  std::vector<uint64_t> onsets[kAmplifiers];
  SessionInfo info_;

 private:
  float last_[kAmplifiers] = {};
};

class SeveralAmplifiersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    session_.reset();
    for (HANDLE& handle : handles_) OM_CloseDevice(&handle);
  }
  Session& Open(const std::string& settings, int rate = kRate) {
    std::string text = "amplifiers=4;" + settings;
    for (size_t k = 1; k <= kAmplifiers; ++k)
      text += ";amp" + std::to_string(k) + ".inputs=every:10:1:1";
    setenv("TERVOLA_VIRTUAL", text.c_str(), 1);
    std::vector<OpenAmplifier> amplifiers;
    for (int port = 1; port <= static_cast<int>(kAmplifiers); ++port) {
      handles_.push_back(OM_OpenDevice(port));
      EXPECT_NE(handles_.back(), nullptr);
      OpenAmplifier amplifier;
      amplifier.handle = handles_.back();
      amplifier.info.port = port;
      amplifier.info.serial = "TV16-0000000" + std::to_string(port);
      amplifiers.push_back(amplifier);
    }
    RecordPlan plan;
    plan.rate = rate;
    for (uint8_t c = 1; c <= 16; ++c) plan.channels.push_back(c);
    plan.labels.assign(16 * kAmplifiers, "x");
    plan.trigger = plan.trigger_of_each = true;
    session_.emplace(std::move(amplifiers), plan);
    std::string error;
    EXPECT_TRUE(session_->Configure(&error)) << error;
    return *session_;
  }
  volatile std::sig_atomic_t stop_ = 0;

 private:
  std::vector<HANDLE> handles_;
  std::optional<Session> session_;
};

TEST_F(SeveralAmplifiersTest, OnTheCableScriptedInputsLandOnTheSameScan) {
  // The clocks differ, but the cable gives the followers the driver's.
  Session& session = Open(
      "clock=virtual;timescale=0.01;sync=1,2,3,4;amp2.clock_ppm=-30;"
      "amp3.clock_ppm=50;amp4.clock_ppm=20");
  TriggerSink sink;
  sink.wanted = 600 * kRate;
  session.AddSink(&sink);
  const SessionEnd end = session.Run(&stop_);
  EXPECT_EQ(end.reason, EndReason::kComplete) << end.message;
  EXPECT_EQ(end.lost, 0u);
  EXPECT_EQ(session.info().channels, 64u);
  ASSERT_EQ(sink.onsets[0].size(), 59u);
  for (size_t k = 1; k < kAmplifiers; ++k)
    EXPECT_EQ(sink.onsets[k], sink.onsets[0]) << "amplifier " << k + 1;
  EXPECT_TRUE(session.Finish(nullptr));
}

TEST_F(SeveralAmplifiersTest, OffTheCableAClockOfItsOwnShowsInTheScans) {
  // The third is not on the cable: at +50 ppm its input at 590 s comes
  // 590 * 2048 * 50e-6 = 60 scans later than the others'.
  Session& session =
      Open("clock=virtual;timescale=0.01;sync=1,2,4;amp3.clock_ppm=50");
  TriggerSink sink;
  sink.wanted = 600 * kRate;
  session.AddSink(&sink);
  session.Run(&stop_);
  ASSERT_EQ(sink.onsets[2].size(), 59u);
  EXPECT_EQ(sink.onsets[1], sink.onsets[0]);
  EXPECT_EQ(sink.onsets[0].back(), 590u * kRate);
  EXPECT_NEAR(static_cast<double>(sink.onsets[2].back()) -
                  static_cast<double>(sink.onsets[0].back()),
              60, 1);
}

TEST_F(SeveralAmplifiersTest, ASlaveSwitchForgottenEndsTheRunNamingIt) {
  // In real time, an amplifier second in 10 ms, at a rate that a slow
  // (sanitized) build keeps up with; the third runs on its own clock: the
  // cable does not reach it (as if its switch were off).
  constexpr int kRealTimeRate = 256;
  Session& session =
      Open("timescale=0.01;sync=1,2,4;amp3.clock_ppm=50", kRealTimeRate);
  TriggerSink sink;
  sink.wanted = 3600 * kRealTimeRate;  // more than the check needs
  session.AddSink(&sink);
  const SessionEnd end = session.Run(&stop_);
  ASSERT_EQ(end.reason, EndReason::kOutOfStep) << end.message;
  EXPECT_NE(end.message.find("TV16-00000003 runs +"), std::string::npos)
      << end.message;
  const auto at = end.message.find("runs +");
  const double ppm = std::stod(end.message.substr(at + 6));
  // A sanitized build wakes late and in bursts, which widens the estimate
  // it stops on; the optimised build's tells the drift within 10 ppm.
#if defined(__SANITIZE_ADDRESS__)
  constexpr double kPpmTolerance = 40;
#else
  constexpr double kPpmTolerance = 10;
#endif
  EXPECT_NEAR(ppm, 50, kPpmTolerance) << end.message;
  // Nothing was put together after they were out of step.
  EXPECT_LT(sink.scans, 3600u * kRealTimeRate);
}

TEST_F(SeveralAmplifiersTest, OneUnpluggedEndsTheRunNamingIt) {
  Session& session =
      Open("clock=virtual;timescale=0.01;sync=1,2,3,4;amp3.unplug_after=20480");
  TriggerSink sink;
  session.AddSink(&sink);
  const SessionEnd end = session.Run(&stop_);
  EXPECT_EQ(end.reason, EndReason::kUnplugged);
  EXPECT_NE(end.message.find("TV16-00000003: "), std::string::npos)
      << end.message;
  // What every amplifier delivered before it went is kept.
  EXPECT_GE(sink.scans, 16384u);
  EXPECT_LE(sink.scans, 20480u);
}

}  // namespace
}  // namespace tervola::session
