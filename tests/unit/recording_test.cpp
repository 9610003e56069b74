// Recordings on the virtual amplifier, taken the way an application takes
// them (configuration exports, OM_Start, a double-buffered OM_GetData loop):
// the configured signal, filters, derivation and scaling show in the
// samples, every scan arrives in order, and faults end the recording
// cleanly.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../public/read_loop.h"
#include "amplitude_at.h"
#include "filter_design.h"
#include "filters/coefficient_upload.h"
#include "link/transport.h"
#include "protocol/payloads.h"
#include "protocol/vendor_requests.h"
#include "virtual_amplifier/amplifier_signal.h"
#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

using virtual_amplifier::AmplifierSignal;
using virtual_amplifier::StreamClock;

class RecordingTest : public VirtualDriverTest {
 protected:
  // One amplifier on the virtual clock unless told otherwise, without
  // noise unless told otherwise; opened.
  template <typename Edit>
  HANDLE OpenWith(Edit edit) {
    AddAmplifier(1, [&](AmplifierConfig& config) {
      config.clock = StreamClock::kVirtual;
      config.analog.noise = false;
      edit(config);
    });
    return OpenAmplifier();
  }
  HANDLE Open() {
    return OpenWith([](AmplifierConfig&) {});
  }

  static void Configure(HANDLE handle, uint16_t rate,
                        const std::vector<uint8_t>& channels,
                        uint16_t scans_per_read) {
    ASSERT_TRUE(OM_SetSampleRate(handle, rate));
    ASSERT_TRUE(OM_SetChannels(handle, channels.data(),
                               static_cast<uint8_t>(channels.size())));
    ASSERT_TRUE(OM_SetBufferSize(handle, scans_per_read));
  }

  // Records `seconds` of the listed channels in reads of `scans_per_read`
  // scans; one vector per listed channel.
  static std::vector<std::vector<double>> Record(HANDLE handle, uint16_t rate,
                                                 size_t channels,
                                                 uint16_t scans_per_read,
                                                 double seconds) {
    const auto blocks = static_cast<size_t>(seconds * rate / scans_per_read);
    EXPECT_TRUE(OM_Start(handle));
    ReadLoopResult read =
        DoubleBufferedRead(handle, channels * scans_per_read, blocks);
    EXPECT_TRUE(OM_Stop(handle));
    EXPECT_EQ(read.completed, blocks);
    std::vector<std::vector<double>> recorded(channels);
    for (size_t i = 0; i < read.values.size(); ++i)
      recorded[i % channels].push_back(read.values[i]);
    return recorded;
  }

  static void SetGenerator(HANDLE handle, uint16_t amplitude,
                           uint16_t frequency) {
    ASSERT_TRUE(OM_SetMode(handle, 2));
    ASSERT_TRUE(OM_SetDAC(handle, DacSettings{3, amplitude, frequency, 2047}));
  }
};

TEST_F(RecordingTest, NotchSelectedForAChannelRemovesTheMains) {
  const uint16_t rate = 512;
  HANDLE handle = Open();
  // O1 and O2, where alpha is strong.
  Configure(handle, rate, {15, 16}, 256);
  const auto notch = filter_designer::DesignNotch(50, 10, rate);
  ASSERT_TRUE(notch);
  ASSERT_TRUE(filters::UploadNotchCoefficients(handle, 16,
                                               notch->coefficients.data(), 18));
  const auto recorded = Record(handle, rate, 2, 256, 4);
  // Channel 16's own signal is not known here; channel 15 shows what the
  // electrodes carry, and the filter settles within the first second.
  const std::vector<double> plain(recorded[0].begin() + rate,
                                  recorded[0].end());
  const std::vector<double> notched(recorded[1].begin() + rate,
                                    recorded[1].end());
  EXPECT_GT(AmplitudeAt(plain, rate, 50), 3.0);
  EXPECT_LT(AmplitudeAt(notched, rate, 50), 0.02);
  EXPECT_GT(AmplitudeAt(notched, rate, 10), 5.0);  // alpha stays
}

TEST_F(RecordingTest, BipolarDerivationAndScalingAreAppliedInOrder) {
  const uint16_t rate = 256;
  HANDLE handle = OpenWith([](AmplifierConfig& config) {
    config.analog.gains.fill(1.0);
    config.analog.gains[1] = 1.5;  // channel 2
    config.analog.offsets_uv.fill(0.0);
    config.analog.offsets_uv[0] = 30;
    config.analog.offsets_uv[1] = -20;
  });
  Configure(handle, rate, {1, 2}, 128);
  SetGenerator(handle, 1000, 8);
  ChannelMap16 bipolar{};
  bipolar.entry[1] = 1;  // channel 2 minus channel 1
  ASSERT_TRUE(OM_SetBipolar(handle, bipolar));
  ScaleTable scale{};
  for (float& factor : scale.factor) factor = 1.0f;
  scale.factor[1] = 4.0f;
  scale.offset[1] = 100.0f;
  // The table as the store command carries it.
  uint8_t store[protocol::kScaleStorePayloadSize];
  protocol::EncodeScaleStorePayload(scale, store);
  ASSERT_TRUE(link::SendVendorRequest(
      handle, protocol::kRequestControllerCommand, 0, 0,
      protocol::Direction::kHostToDevice, store, sizeof store));

  const auto recorded = Record(handle, rate, 2, 128, 2);
  EXPECT_NEAR(AmplitudeAt(recorded[0], rate, 8), 1000, 1e-3);
  EXPECT_NEAR(Mean(recorded[0]), 30, 1e-3);
  // (1.5 g - g) * 4 and (-20 - 30) * 4 + 100: scaled after the derivation.
  EXPECT_NEAR(AmplitudeAt(recorded[1], rate, 8), 2000, 1e-3);
  EXPECT_NEAR(Mean(recorded[1]), -100, 1e-3);
}

TEST_F(RecordingTest, GeneratorSineOnEveryChannelThroughItsGainAndOffset) {
  const uint16_t rate = 256;
  HANDLE handle =
      OpenWith([](AmplifierConfig& config) { config.analog.noise = true; });
  std::vector<uint8_t> all(16);
  for (uint8_t i = 0; i < 16; ++i) all[i] = i + 1;
  Configure(handle, rate, all, 256);
  SetGenerator(handle, 1500, 10);
  const auto recorded = Record(handle, rate, 16, 256, 2);
  const auto analog = virtual_amplifier::DefaultAnalogProperties();
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_NEAR(AmplitudeAt(recorded[i], rate, 10), 1500 * analog.gains[i], 1)
        << "channel " << i + 1;
    EXPECT_NEAR(Mean(recorded[i]), analog.offsets_uv[i], 0.5)
        << "channel " << i + 1;
  }
}

TEST_F(RecordingTest, TriggerValueCarriesTheDigitalLines) {
  HANDLE handle = Open();
  Configure(handle, 256, {4}, 16);
  ASSERT_TRUE(OM_EnableTriggerLine(handle, 1));
  ASSERT_TRUE(OM_SetDigitalOut(handle, 2, 1));
  VirtualAmplifier& amp = driver_->amplifier(0);
  ASSERT_TRUE(OM_Start(handle));
  driver_->WithLock([&] {
    amp.SetDigitalInputs(0x04);  // while streaming
    return 0;
  });
  const ReadLoopResult read = DoubleBufferedRead(handle, 2 * 16, 1);
  EXPECT_TRUE(OM_Stop(handle));
  ASSERT_EQ(read.values.size(), 32u);
  for (size_t scan = 0; scan < 16; ++scan) {
    EXPECT_NE(read.values[2 * scan], 0.0f);
    EXPECT_EQ(read.values[2 * scan + 1], 6.0f);  // output 2 and line 3
  }
}

// The scans an amplifier with this driver state sends in its first
// recording, made apart from the driver.
std::vector<float> ExpectedScans(const AmplifierConfig& config,
                                 const virtual_amplifier::FirmwareState& state,
                                 size_t values) {
  AmplifierSignal signal(config.analog);
  signal.Configure(virtual_amplifier::SignalSettingsFor(state));
  signal.Begin();
  std::vector<uint8_t> bytes(4 * values + signal.scan_bytes());
  for (size_t at = 0; at < 4 * values; at += signal.scan_bytes())
    signal.NextScan(bytes.data() + at);
  std::vector<float> expected(values);
  for (size_t i = 0; i < values; ++i)
    expected[i] = protocol::LoadF32(bytes.data() + 4 * i);
  return expected;
}

// The same seed and settings give the same bytes on either clock, however
// the recording is read: six amplifiers alike but for their clock and the
// scans per read, each in its first recording, with noise and the trigger.
TEST_F(RecordingTest, SameSeedGivesTheSameBytesOnBothClocksAndAnyReadSize) {
  const uint16_t rate = 4096;
  const size_t scans = 2048;
  const uint16_t read_sizes[] = {7, 100, 512};
  std::vector<uint8_t> channels = {1, 2, 3, 5, 8, 13, 16};
  std::vector<std::vector<float>> recordings;
  unsigned port = 0;
  for (StreamClock clock : {StreamClock::kVirtual, StreamClock::kRealTime}) {
    for (uint16_t scans_per_read : read_sizes) {
      AddAmplifier(++port, [&](AmplifierConfig& config) {
        config.clock = clock;
        config.analog.seed = 7;
      });
      HANDLE handle = platform::OpenInterfaceClassMember(port - 1);
      ASSERT_NE(handle, nullptr);
      Configure(handle, rate, channels, scans_per_read);
      ASSERT_TRUE(OM_EnableTriggerLine(handle, 1));
      ASSERT_TRUE(OM_SetDigitalOut(handle, 1, 1));
      const size_t values = channels.size() + 1;
      const size_t blocks = (scans + scans_per_read - 1) / scans_per_read;
      ASSERT_TRUE(OM_Start(handle));
      ReadLoopResult read =
          DoubleBufferedRead(handle, values * scans_per_read, blocks);
      EXPECT_TRUE(OM_Stop(handle));
      OM_CloseDevice(&handle);
      ASSERT_EQ(read.completed, blocks);
      read.values.resize(values * scans);
      recordings.push_back(read.values);
    }
  }
  for (size_t r = 1; r < recordings.size(); ++r)
    EXPECT_EQ(recordings[r], recordings[0]) << "recording " << r;
  EXPECT_NE(recordings[0][0], recordings[0][channels.size() + 1]);
  EXPECT_EQ(recordings[0][channels.size()], 1.0f);  // the trigger value
}

// Every scan of a real-time recording at the highest rate on all channels
// arrives, in order: the values are those of the amplifier's own sequence.
// TERVOLA_LONG_TESTS=1 makes the run 60 s long.
TEST_F(RecordingTest, RealTimeRecordingDeliversEveryScanInOrder) {
  const char* long_run = std::getenv("TERVOLA_LONG_TESTS");
  const double seconds =
      long_run != nullptr && std::string(long_run) == "1" ? 60 : 0.5;
  const uint16_t rate = 38400, scans_per_read = 768;
  AmplifierConfig config;
  HANDLE handle = OpenWith([&](AmplifierConfig& c) {
    c.clock = StreamClock::kRealTime;
    c.analog.noise = true;
    config = c;
  });
  std::vector<uint8_t> all(16);
  for (uint8_t i = 0; i < 16; ++i) all[i] = i + 1;
  Configure(handle, rate, all, scans_per_read);
  const auto blocks = static_cast<size_t>(seconds * rate / scans_per_read);
  ASSERT_TRUE(OM_Start(handle));
  VirtualAmplifier& amp = driver_->amplifier(0);
  const virtual_amplifier::FirmwareState state =
      driver_->WithLock([&] { return amp.firmware().state(); });
  ReadLoopResult read =
      DoubleBufferedRead(handle, size_t{16} * scans_per_read, blocks);
  EXPECT_TRUE(OM_Stop(handle));
  ASSERT_EQ(read.completed, blocks);
  const std::vector<float> expected =
      ExpectedScans(config, state, read.values.size());
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(read.values[i], expected[i]) << "value " << i;
}

// Reads of one scan each at the highest rate: the next read's scan often
// falls due while the timer is still serving the last one (the more so on
// a busy machine). It is served then, never left waiting.
TEST_F(RecordingTest, ReadsWhoseScansFallDueWhileTheTimerWorksAreServed) {
  const uint16_t rate = 38400;
  const size_t blocks = 12000;  // about 0.3 s
  HANDLE handle =
      OpenWith([](AmplifierConfig& c) { c.clock = StreamClock::kRealTime; });
  Configure(handle, rate, {1}, 1);
  ASSERT_TRUE(OM_Start(handle));
  const ReadLoopResult read = DoubleBufferedRead(handle, 1, blocks, 1000);
  EXPECT_TRUE(OM_Stop(handle));
  EXPECT_EQ(read.completed, blocks);
}

TEST_F(RecordingTest, UnplugMidStreamFailsReadsAndRequests) {
  for (StreamClock clock : {StreamClock::kVirtual, StreamClock::kRealTime}) {
    SCOPED_TRACE(clock == StreamClock::kVirtual ? "virtual" : "real time");
    HANDLE handle = OpenWith([&](AmplifierConfig& c) {
      c.clock = clock;
      c.unplug_after_scans = 1000;
    });
    // Reads wait 300 ms: the real-time stream keeps up under load.
    driver_->SetTimeScale(0.1);
    Configure(handle, 2000, {1, 2}, 100);
    ASSERT_TRUE(OM_Start(handle));
    ReadLoopResult read = DoubleBufferedRead(handle, 200, 20);
    EXPECT_EQ(read.completed, 10u);  // the first 1000 scans
    VirtualAmplifier& amp = driver_->amplifier(0);
    EXPECT_TRUE(driver_->WithLock(
        [&] { return amp.unplugged() && amp.pending_reads() == 0; }));
    // Later reads fail at once; later requests fail.
    EXPECT_EQ(DoubleBufferedRead(handle, 200, 2).completed, 0u);
    EXPECT_FALSE(OM_SetSampleRate(handle, 512));
    EXPECT_FALSE(OM_Stop(handle));
    EXPECT_TRUE(OM_CloseDevice(&handle_));
    EXPECT_EQ(platform::OpenInterfaceClassMember(0), INVALID_HANDLE_VALUE);
    TearDown();
    SetUp();
  }
}

TEST_F(RecordingTest, SilentAmplifierAnswersNothingAndSendsNoScans) {
  HANDLE handle =
      OpenWith([](AmplifierConfig& c) { c.silent_after_requests = 4; });
  driver_->SetTimeScale(0.01);
  Configure(handle, 1000, {1}, 10);  // three requests and a transfer size
  ASSERT_TRUE(OM_Start(handle));     // the fourth
  EXPECT_FALSE(OM_Stop(handle));
  EXPECT_EQ(DoubleBufferedRead(handle, 10, 1).completed, 0u);
  VirtualAmplifier& amp = driver_->amplifier(0);
  // The loop's reset ended the read.
  EXPECT_EQ(driver_->WithLock([&] { return amp.pending_reads(); }), 0u);
}

}  // namespace
}  // namespace tervola::testing
