#include <gtest/gtest.h>

#include "virtual_amplifier/config.h"

namespace tervola::virtual_amplifier {
namespace {

TEST(VirtualConfigTest, SignalAndFaultSettings) {
  const DriverConfig config = ParseDriverConfig(
      "amplifiers=2;clock=virtual;"
      "amp1.impedance=1000;amp1.impedance.3=47000;amp1.impedance.21=5;"
      "amp1.impedance.4=-1;amp1.gain.2=1.5;amp1.offset=-3;amp1.noise=0;"
      "amp1.seed=9;amp1.unplug_after=100;amp1.stall_after=2;"
      "amp1.silent_after=0x10;amp2.gain=oops;"
      "amp1.position.1=oz;amp1.position.2=T4;amp1.position.3=X9;"
      "amp1.position.17=Cz;amp1.blinks=12;amp1.muscle=2.5;amp1.drift=30;"
      "amp2.blinks=-1");
  EXPECT_EQ(config.amplifiers[0].clock, StreamClock::kVirtual);
  EXPECT_EQ(config.amplifiers[1].clock, StreamClock::kVirtual);
  const AmplifierConfig& first = config.amplifiers[0];
  EXPECT_EQ(first.analog.impedances_ohm[0], 1000);
  EXPECT_EQ(first.analog.impedances_ohm[2], 47000);
  EXPECT_EQ(first.analog.impedances_ohm[3], 1000);  // negative: ignored
  EXPECT_EQ(first.analog.impedances_ohm[19], 1000);
  EXPECT_EQ(first.analog.gains[1], 1.5);
  EXPECT_EQ(first.analog.gains[0], DefaultAnalogProperties().gains[0]);
  EXPECT_EQ(first.analog.offsets_uv[15], -3);
  EXPECT_FALSE(first.analog.noise);
  EXPECT_EQ(first.analog.seed, 9u);
  EXPECT_EQ(first.unplug_after_scans, 100u);
  EXPECT_EQ(first.stall_after_reads, 2u);
  EXPECT_EQ(first.silent_after_requests, 16u);
  EXPECT_EQ(PositionName(first.analog.positions[0]), "Oz");
  EXPECT_EQ(PositionName(first.analog.positions[1]), "T8");  // older name
  EXPECT_EQ(PositionName(first.analog.positions[2]), "F7");  // unknown: kept
  EXPECT_EQ(first.analog.blinks_per_minute, 12);
  EXPECT_EQ(first.analog.muscle_bursts_per_minute, 2.5);
  EXPECT_EQ(first.analog.drift_uv, 30);

  const AmplifierConfig& second = config.amplifiers[1];
  EXPECT_EQ(second.analog.seed, 2u);  // each amplifier its own by default
  EXPECT_TRUE(second.analog.noise);
  EXPECT_EQ(second.analog.gains, DefaultAnalogProperties().gains);
  EXPECT_FALSE(second.unplug_after_scans);
  EXPECT_EQ(second.analog.blinks_per_minute, 4);  // negative: ignored
  EXPECT_EQ(second.analog.positions, DefaultMontage());
  EXPECT_EQ(ParseDriverConfig("").amplifiers[0].clock, StreamClock::kRealTime);
}

}  // namespace
}  // namespace tervola::virtual_amplifier
