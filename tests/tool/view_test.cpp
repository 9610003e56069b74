// What `tervola view` sends its page (reduced traces, levels, spectra) and
// whom its server lets in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "view/display_feed.h"
#include "view/view_server.h"

namespace tervola::tool::view {
namespace {

struct DecodedBlock {
  TraceBlockHeader header;
  std::vector<float> low, high;  // channel-major
};

DecodedBlock Decode(const std::string& block) {
  DecodedBlock decoded{};
  std::memcpy(&decoded.header, block.data(), sizeof decoded.header);
  const size_t count = decoded.header.channels * decoded.header.columns;
  EXPECT_EQ(block.size(), kTraceHeaderBytes + 2 * count * sizeof(float));
  decoded.low.resize(count);
  decoded.high.resize(count);
  std::memcpy(decoded.low.data(), block.data() + kTraceHeaderBytes,
              count * sizeof(float));
  std::memcpy(decoded.high.data(),
              block.data() + kTraceHeaderBytes + count * sizeof(float),
              count * sizeof(float));
  return decoded;
}

TEST(TraceReducerTest, KeepsEachColumnsExtremesAcrossReads) {
  // Two channels and a trigger value per scan; three scans per column.
  TraceReducer reducer(2, 3);
  reducer.SetScansPerColumn(3);
  const std::vector<float> first = {1, -1, 9,  5, -5, 9,  3, -3,
                                    9, 2,  -2, 9, 7,  -7, 9};
  const DecodedBlock one = Decode(reducer.Add(first.data(), 5, 100, 1234.5));
  EXPECT_EQ(one.header.kind, kTraceBlockKind);
  EXPECT_EQ(one.header.columns, 1u);
  EXPECT_FLOAT_EQ(one.header.column_seconds, 0.03f);
  EXPECT_EQ(one.header.first_column, 0);
  EXPECT_EQ(one.header.completed_ms, 1234.5);
  EXPECT_EQ(one.low, (std::vector<float>{1, -5}));
  EXPECT_EQ(one.high, (std::vector<float>{5, -1}));
  // The two scans left over open the next column; the trigger value never
  // shows.
  const std::vector<float> second = {-4, 4, 9, 0, 0, 9, 0, 0, 9, 0, 0, 9};
  const DecodedBlock two = Decode(reducer.Add(second.data(), 4, 100, 0));
  EXPECT_EQ(two.header.columns, 2u);
  EXPECT_EQ(two.header.first_column, 1);
  EXPECT_EQ(two.low, (std::vector<float>{-4, 0, -7, 0}));
  EXPECT_EQ(two.high, (std::vector<float>{7, 0, 4, 0}));
  EXPECT_TRUE(reducer.Add(second.data(), 1, 100, 0).empty());
}

TEST(TraceReducerTest, DataRateStaysLowAtTheHighestRate) {
  // 38400 Hz over 10 s on a 1000-pixel display: one column per 384 scans.
  constexpr size_t kChannels = 16;
  TraceReducer reducer(kChannels, kChannels);
  reducer.SetScansPerColumn(384);
  std::vector<float> second(38400 * kChannels, 1.0f);
  const std::string block = reducer.Add(second.data(), 38400, 38400, 0);
  EXPECT_EQ(block.size(), kTraceHeaderBytes + 2 * 100 * kChannels * 4);
}

TEST(LevelMeterTest, FlagsFlatRailingAndNoisyChannels) {
  // Channels: a 10 µV sine, a constant, one at the rail, wide noise.
  LevelMeter meter(4, 4, 1000);
  std::vector<float> scans;
  for (int s = 0; s < 512; ++s) {
    const double phase = 2 * std::numbers::pi * 10 * s / 512.0;
    scans.insert(scans.end(), {static_cast<float>(10 * std::sin(phase)), 42.0f,
                               s == 100 ? 1000.0f : 0.0f,
                               static_cast<float>(s % 2 ? 400 : -400)});
  }
  meter.Add(scans.data(), 512);
  const auto levels = meter.Take();
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_NEAR(levels[0].rms_uv, 10 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(levels[0].flags, 0u);
  EXPECT_EQ(levels[1].flags, kFlat);
  EXPECT_TRUE(levels[2].flags & kRailing);
  EXPECT_EQ(levels[3].flags, kNoisy);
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

}  // namespace
}  // namespace tervola::tool::view
