// What `tervola view` sends its page (reduced traces, levels, spectra) and
// whom its server lets in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "view/display_feed.h"
#include "view/recording_name.h"
#include "view/view_server.h"

namespace tervola::tool::view {
namespace {

struct DecodedBlock {
  SampleBlockHeader header;
  std::vector<float> values;  // channel-major
};

DecodedBlock Decode(const std::string& block) {
  DecodedBlock decoded{};
  std::memcpy(&decoded.header, block.data(), sizeof decoded.header);
  const size_t count = decoded.header.channels * decoded.header.samples;
  EXPECT_EQ(block.size(), kSampleHeaderBytes + count * sizeof(float));
  decoded.values.resize(count);
  std::memcpy(decoded.values.data(), block.data() + kSampleHeaderBytes,
              count * sizeof(float));
  return decoded;
}

TEST(DecimatorTest, AveragesScansAcrossReadsAndRestartsAfterLostScans) {
  // Two channels and a trigger value per scan; 3600 Hz makes three scans
  // a sample.
  Decimator decimator(2, 3, 3600);
  ASSERT_EQ(decimator.factor(), 3u);
  EXPECT_EQ(decimator.output_rate(), 1200);
  const std::vector<float> first = {1, -1, 9,  5, -5, 9,  3, -3,
                                    9, 2,  -2, 9, 7,  -7, 9};
  EXPECT_EQ(decimator.Add(first.data(), 5, 0), (std::vector<float>{3, -3}));
  EXPECT_EQ(decimator.first_output(), 0u);
  // The two scans left over open the next sample, which this read ends.
  const std::vector<float> second = {0, 0, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9};
  EXPECT_EQ(decimator.Add(second.data(), 4, 5),
            (std::vector<float>{3, -3, 8, 8}));
  EXPECT_EQ(decimator.first_output(), 1u);
  // Scans 9 to 10 were lost: the mean of 9-11 is dropped, the next begins
  // on scan 12.
  EXPECT_TRUE(decimator.Add(second.data(), 1, 11).empty());
  const std::vector<float> third = {6, 0, 9, 6, 0, 9, 6, 3, 9};
  EXPECT_EQ(decimator.Add(third.data(), 3, 12), (std::vector<float>{6, 1}));
  EXPECT_EQ(decimator.first_output(), 4u);

  const DecodedBlock block =
      Decode(EncodeSampleBlock({1, 2, 3, 4, 5, 6}, 2, 41, 1200, 1234.5));
  EXPECT_EQ(block.header.kind, kSampleBlockKind);
  EXPECT_EQ(block.header.samples, 3u);
  EXPECT_FLOAT_EQ(block.header.sample_seconds, 1 / 1200.0f);
  EXPECT_EQ(block.header.first_sample, 41);
  EXPECT_EQ(block.header.completed_ms, 1234.5);
  EXPECT_EQ(block.values, (std::vector<float>{1, 3, 5, 2, 4, 6}));
}

TEST(SampleBatcherTest, GathersReadsIntoBlocksAndClosesOneAtLostScans) {
  // Two channels at 100 Hz, blocks of 0.05 s: five samples.
  SampleBatcher batcher(2, 100, 0.05);
  EXPECT_TRUE(batcher.Add({1, -1, 2, -2}, 10, 1000).empty());
  EXPECT_TRUE(batcher.Add({3, -3, 4, -4}, 12, 1030).empty());
  // The fifth sample completes a block: all of it, numbered from the
  // first, stamped with the first read's completion.
  std::vector<std::string> due = batcher.Add({5, -5, 6, -6}, 14, 1060);
  ASSERT_EQ(due.size(), 1u);
  DecodedBlock block = Decode(due[0]);
  EXPECT_EQ(block.header.samples, 6u);
  EXPECT_EQ(block.header.first_sample, 10);
  EXPECT_EQ(block.header.completed_ms, 1000);
  EXPECT_EQ(block.values,
            (std::vector<float>{1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6}));
  // Samples 17 and 18 lost: what came before goes alone, the rest waits.
  EXPECT_TRUE(batcher.Add({7, -7}, 16, 1090).empty());
  due = batcher.Add({9, -9}, 19, 1120);
  ASSERT_EQ(due.size(), 1u);
  block = Decode(due[0]);
  EXPECT_EQ(block.header.samples, 1u);
  EXPECT_EQ(block.header.first_sample, 16);
  EXPECT_EQ(block.header.completed_ms, 1090);
  // A read larger than a block goes at once, after the block it follows.
  due = batcher.Add({20, 0, 21, 0, 22, 0, 23, 0, 24, 0, 25, 0}, 30, 1150);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(Decode(due[0]).header.first_sample, 19);
  EXPECT_EQ(Decode(due[0]).header.samples, 1u);
  EXPECT_EQ(Decode(due[1]).header.first_sample, 30);
  EXPECT_EQ(Decode(due[1]).header.samples, 6u);
  // The end sends what is left, once.
  EXPECT_TRUE(batcher.Flush().empty());
  EXPECT_TRUE(batcher.Add({26, 0}, 36, 1180).empty());
  due = batcher.Flush();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(Decode(due[0]).header.first_sample, 36);
  EXPECT_TRUE(batcher.Flush().empty());
}

TEST(DecimatorTest, DisplayRateStaysLowAtEveryRate) {
  for (auto [rate, factor] :
       {std::pair{512, 1}, {1024, 1}, {2048, 2}, {9600, 8}, {38400, 32}}) {
    Decimator decimator(16, 16, rate);
    EXPECT_EQ(decimator.factor(), static_cast<size_t>(factor)) << rate;
    EXPECT_LE(decimator.output_rate(), Decimator::kMaximumDisplayRate);
  }
}

TEST(LevelMeterTest, FlagsFlatRailingAndNoisyChannels) {
  // Channels: a 10 µV sine on a large offset, a constant, an open input
  // (constant at the rail, as the amplifier scales it), one that touches
  // the negative rail once, wide noise.
  LevelMeter meter(5, 5);
  std::vector<float> scans;
  for (int s = 0; s < 512; ++s) {
    const double phase = 2 * std::numbers::pi * 10 * s / 512.0;
    scans.insert(scans.end(),
                 {static_cast<float>(100000 + 10 * std::sin(phase)), 42.0f,
                  0.97f * 262144, s == 100 ? -260000.0f : 0.0f,
                  static_cast<float>(s % 2 ? 400 : -400)});
  }
  meter.Add(scans.data(), 512);
  const auto levels = meter.Take();
  ASSERT_EQ(levels.size(), 5u);
  EXPECT_NEAR(levels[0].rms_uv, 10 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(levels[0].flags, 0u);
  EXPECT_EQ(levels[1].flags, kFlat);
  EXPECT_EQ(levels[2].flags, kRailing);
  EXPECT_EQ(levels[3].flags, kRailing);
  EXPECT_EQ(levels[4].flags, kNoisy);
  EXPECT_TRUE(meter.Take().empty());
}

TEST(SpectrumEstimatorTest, FindsASinesFrequencyAndPower) {
  constexpr int kRate = 512;
  SpectrumEstimator spectrum(1, 1, kRate);
  std::vector<float> samples(4 * kRate);
  for (size_t s = 0; s < samples.size(); ++s)
    samples[s] = static_cast<float>(
        20 * std::sin(2 * std::numbers::pi * 10 * s / kRate) + 7);
  spectrum.Add(samples.data(), samples.size());
  EXPECT_EQ(spectrum.segments(), 7u);  // half-overlapping 1 s segments
  EXPECT_EQ(spectrum.step_hz(), 1.0);
  const std::vector<float> db = spectrum.Decibels(0, 40);
  ASSERT_EQ(db.size(), 41u);
  EXPECT_EQ(std::max_element(db.begin(), db.end()) - db.begin(), 10);
  // The density summed over the bins is the sine's power, 20²/2.
  double power = 0;
  for (float value : db) power += std::pow(10.0, value / 10) * 1.0;
  EXPECT_NEAR(power, 200, 5);
}

TEST(CheckRequestTest, SocketNeedsTheTokenAKnownHostAndTheSameOrigin) {
  const Access access{"abc123", {"127.0.0.1:8080", "localhost:8080"}};
  constexpr const char* kPage = "http://127.0.0.1:8080";
  struct Case {
    const char* host;
    const char* origin;
    const char* resource;
    const char* protocols;
    bool websocket;
    Refusal expected;
  } cases[] = {
      // The page's files hold nothing of the run.
      {"127.0.0.1:8080", "", "/", "", false, Refusal::kNone},
      {"localhost:8080", "http://localhost:8080", "/view.js", "", false,
       Refusal::kNone},
      {"127.0.0.1:8080", kPage, "/socket", "tervola, tervola.token.abc123",
       true, Refusal::kNone},
      {"127.0.0.1:8080", kPage, "/socket", " tervola.token.abc123 ,tervola",
       true, Refusal::kNone},
      // The token only as a subprotocol, whole, for the socket's path.
      {"127.0.0.1:8080", kPage, "/socket?token=abc123", "tervola", true,
       Refusal::kToken},
      {"127.0.0.1:8080", kPage, "/socket", "", true, Refusal::kToken},
      {"127.0.0.1:8080", kPage, "/socket", "tervola.token.abc12", true,
       Refusal::kToken},
      {"127.0.0.1:8080", kPage, "/socket", "tervola.token.abc1234", true,
       Refusal::kToken},
      {"127.0.0.1:8080", kPage, "/socket", "tervola.token.", true,
       Refusal::kToken},
      {"127.0.0.1:8080", kPage, "/socket", "xtervola.token.abc123", true,
       Refusal::kToken},
      {"127.0.0.1:8080", kPage, "/other", "tervola.token.abc123", true,
       Refusal::kResource},
      // A name rebound to 127.0.0.1 arrives with its own Host.
      {"evil.example:8080", "", "/", "", false, Refusal::kHost},
      {"127.0.0.1:9090", "", "/", "", false, Refusal::kHost},
      {"127.0.0.1:8080", "http://evil.example", "/", "", false,
       Refusal::kOrigin},
      {"127.0.0.1:8080", "https://127.0.0.1:8080", "/", "", false,
       Refusal::kOrigin},
      // A WebSocket needs its page's Origin.
      {"127.0.0.1:8080", "", "/socket", "tervola.token.abc123", true,
       Refusal::kOrigin},
      {"127.0.0.1:8080", "http://localhost:8080", "/socket",
       "tervola.token.abc123", true, Refusal::kOrigin},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckRequest(access, c.host, c.origin, c.resource, c.protocols,
                           c.websocket),
              c.expected)
        << c.host << " " << c.origin << " " << c.resource << " " << c.protocols;
}

TEST(NewTokenTest, IsLongAndFresh) {
  const std::string token = NewToken();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(NewToken(), token);
}

TEST(RecordingNameTest, RefusesNamesThatReadAsAnother) {
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"rest eyes closed.bdf", true}, {"Müller \u00e9.EDF", true},
      {"rest\u202Efdb.edf", false},  // shown as "restfde.bdf"
      {"a\u2066b\u2069.bdf", false},  {"a\u200Fb.bdf", false},
      {"a\u061Cb.bdf", false},        {" rest.bdf", false},
      {"rest.bdf ", false},           {"rest .bdf", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecordingNameProblem(c.name).empty(), c.accepted) << c.name;
}

}  // namespace
}  // namespace tervola::tool::view
