// The virtual amplifier as programs configure it, through TERVOLA_VIRTUAL:
// its signal settings show in a recording, and an unplug mid-stream ends
// it cleanly.
#include "../unit/amplitude_at.h"
#include "public_fixture.h"
#include "read_loop.h"

namespace tervola::public_testing {
namespace {

// Each test hands its settings to the fixture, opens and configures the amplifier, starts it and
// records through DoubleBufferedRead, then judges the values or the number of reads delivered.
class VirtualAmplifierTest : public PublicTest {
 protected:
  // Hides the fixture's Configure, so the tests call that one by its qualified name. A failed
  // ASSERT here leaves only this helper; the calling test runs on.
  static void Configure(HANDLE handle, uint16_t rate, uint8_t channel,
                        uint16_t scans_per_read) {
    ASSERT_TRUE(OM_SetSampleRate(handle, rate));
    ASSERT_TRUE(OM_SetChannels(handle, &channel, 1));
    ASSERT_TRUE(OM_SetBufferSize(handle, scans_per_read));
  }
};

TEST_F(VirtualAmplifierTest, GainOffsetAndGeneratorFromTheEnvironment) {
  PublicTest::Configure(
      "clock=virtual;amp1.noise=0;amp1.gain=2;amp1.offset.3=50");
  HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  Configure(handle, 256, 3, 256);
  ASSERT_TRUE(OM_SetMode(handle, 2));
  ASSERT_TRUE(OM_SetDAC(handle, DacSettings{3, 100, 16, 2047}));
  ASSERT_TRUE(OM_Start(handle));
  // Two reads of 256 scans at 256 Hz span 2 s, 32 whole periods at 16 Hz, so the tone does not
  // shift the mean.
  const auto read = testing::DoubleBufferedRead(handle, 256, 2);
  EXPECT_TRUE(OM_Stop(handle));
  ASSERT_EQ(read.completed, 2u);
  const std::vector<double> x(read.values.begin(), read.values.end());
  // The gain doubles 100 to 200 but leaves the offset at 50.
  EXPECT_NEAR(testing::AmplitudeAt(x, 256, 16), 200, 1e-3);
  EXPECT_NEAR(testing::Mean(x), 50, 1e-3);
}

TEST_F(VirtualAmplifierTest, UnplugMidStreamEndsReadsAndRequests) {
  PublicTest::Configure("clock=virtual;amp1.unplug_after=512");
  HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  Configure(handle, 512, 1, 128);
  ASSERT_TRUE(OM_Start(handle));
  // 512 scans fill four reads of 128; the fifth fails and ends the loop.
  EXPECT_EQ(testing::DoubleBufferedRead(handle, 128, 8).completed, 4u);
  EXPECT_FALSE(OM_SetSampleRate(handle, 256));
  EXPECT_FALSE(OM_Stop(handle));
  EXPECT_TRUE(OM_CloseDevice(&handle));
  EXPECT_EQ(OM_OpenDevice(1), nullptr);
}

}  // namespace
}  // namespace tervola::public_testing
