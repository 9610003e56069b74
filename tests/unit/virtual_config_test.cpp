/*
 * Checks how a settings text becomes a DriverConfig, and when it is refused. A text is a row of
 * key=value settings, given directly to ParseDriverConfig or, through TERVOLA_VIRTUAL, as "@" and
 * the path of a file. A refused text yields a config without amplifiers and a reason in `error`,
 * so the tests look at both together. The tests of the parser need no driver; the one for files
 * changes the environment of the process and cleans up behind itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "virtual_amplifier/settings.h"

namespace tervola::virtual_amplifier {
namespace {

TEST(VirtualConfigTest, SignalAndFaultSettings) {
  std::string error;
  const DriverConfig config = ParseDriverConfig(
      "amplifiers=2;clock=virtual;"
      "amp1.impedance=1000;amp1.impedance.3=47000;amp1.gain.2=1.5;"
      "amp1.offset=-3;amp1.noise=0;amp1.seed=9;amp1.unplug_after=100;"
      "amp1.stall_after=2;amp1.silent_after=0x10;"
      "amp1.position.1=oz;amp1.position.2=T4;amp1.blinks=12;amp1.muscle=2.5;"
      "amp1.drift=30;timescale=0.001",
      &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(config.amplifiers.size(), 2u);
  // The clock is set once, without an amplifier's number, and must reach both.
  EXPECT_EQ(config.amplifiers[0].clock, StreamClock::kVirtual);
  EXPECT_EQ(config.amplifiers[1].clock, StreamClock::kVirtual);
  EXPECT_EQ(config.time_scale, 0.001);
  const AmplifierConfig& first = config.amplifiers[0];
  // A key without a channel sets all of them and one with a number only its own, counted from 1:
  // "impedance.3" is index 2, and the last index, 19, keeps the 1000 given to all.
  EXPECT_EQ(first.analog.impedances_ohm[0], 1000);
  EXPECT_EQ(first.analog.impedances_ohm[2], 47000);
  EXPECT_EQ(first.analog.impedances_ohm[19], 1000);
  EXPECT_EQ(first.analog.gains[1], 1.5);
  EXPECT_EQ(first.analog.gains[0], DefaultAnalogProperties().gains[0]);
  EXPECT_EQ(first.analog.offsets_uv[15], -3);
  EXPECT_FALSE(first.analog.noise);
  EXPECT_EQ(first.analog.seed, 9u);
  EXPECT_EQ(first.unplug_after_scans, 100u);
  EXPECT_EQ(first.stall_after_reads, 2u);
  // Numbers may be hexadecimal: 0x10 is 16.
  EXPECT_EQ(first.silent_after_requests, 16u);
  // Names are matched without regard to case and come back in their usual spelling.
  EXPECT_EQ(PositionName(first.analog.positions[0]), "Oz");
  EXPECT_EQ(PositionName(first.analog.positions[1]), "T8");  // older name
  EXPECT_EQ(first.analog.blinks_per_minute, 12);
  EXPECT_EQ(first.analog.muscle_bursts_per_minute, 2.5);
  EXPECT_EQ(first.analog.drift_uv, 30);

  // Only amp1 was given settings of its own, so the second must show the defaults, untouched by
  // its neighbour.
  const AmplifierConfig& second = config.amplifiers[1];
  EXPECT_EQ(second.analog.seed, 2u);  // each amplifier its own by default
  EXPECT_TRUE(second.analog.noise);
  EXPECT_EQ(second.analog.gains, DefaultAnalogProperties().gains);
  EXPECT_FALSE(second.unplug_after_scans);
  EXPECT_EQ(second.analog.blinks_per_minute, 4);
  EXPECT_EQ(second.analog.positions, DefaultMontage());
  // An empty text is no refusal: it still yields an amplifier, which runs in real time.
  EXPECT_EQ(ParseDriverConfig("").amplifiers[0].clock, StreamClock::kRealTime);
}

// A typo must not pass for a setting: the whole text is refused, and the
// reason names the setting.
TEST(VirtualConfigTest, AnUnknownKeyOrMalformedValueRefusesTheWholeText) {
  // `named` is only a part of the expected reason, so a message may say more. Every text follows
  // "amplifiers=1;", which is why amp2 does not exist. The reason shows the value without the
  // blanks around it: "amp1.seed= 9x" is named as "amp1.seed=9x".
  const struct {
    const char* text;
    const char* named;
  } cases[] = {
      {"amp1.stal_after=2", "amp1.stal_after=2: no such key"},
      {"recrod=/tmp/x", "recrod=/tmp/x: no such key"},
      {"amp2.port=3", "amp2.port=3: no such amplifier"},
      {"amp1.gain=oops", "amp1.gain=oops: not a number"},
      {"amp1.impedance.21=5", "amp1.impedance.21=5: no such number"},
      {"amp1.impedance.4=-1", "amp1.impedance.4=-1: not a number it takes"},
      {"amp1.port=-1", "amp1.port=-1: not a port number"},
      {"amp1.seed= 9x", "amp1.seed=9x: not a number"},
      {"amp1.position.3=X9", "amp1.position.3=X9: no 10-20 position"},
      {"amp1.position.17=Cz", "amp1.position.17=Cz: no such channel"},
      {"amp1.blinks=-1", "amp1.blinks=-1: not a number of 0 or more"},
      {"amp1.block=0g", "amp1.block=0g: not hex bytes"},
      {"amp1.noise=yes", "amp1.noise=yes: not 0 or 1"},
      {"amp1.fail=0xB6,x", "amp1.fail=0xB6,x: 'x' is no request code"},
      {"clock=fast", "clock=fast: not virtual or realtime"},
      {"amplifiers=9", "amplifiers=9: not a number from 0 to 8"},
      {"timescale=0", "timescale=0: not a time scale from 0.001 to 1000"},
      {"timescale=1e-300", "timescale=1e-300: not a time scale"},
      {"timescale=1e300", "timescale=1e300: not a time scale"},
      {"clock virtual", "'clock virtual': a setting is key=value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const DriverConfig config =
        ParseDriverConfig(std::string("amplifiers=1;") + c.text, &error);
    // Even the valid "amplifiers=1" in front must leave nothing behind.
    EXPECT_TRUE(config.amplifiers.empty());
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}

TEST(VirtualConfigTest, ASettingsFileMustBeASmallRegularFile) {
  // The process number in the name keeps test runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tervola-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto good = folder / "good.txt";
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // it is read. Lines separate settings here as semicolons do elsewhere.
  std::ofstream(good) << "amplifiers=2\n# a comment\namp2.port=7\n";
  const auto big = folder / "big.txt";
  // One byte more than 1 MiB, and all of it a comment, so only the size can be the reason for a
  // refusal.
  std::ofstream(big) << std::string((1 << 20) + 1, '#');
  const struct {
    std::string setting;
    size_t amplifiers;
  } cases[] = {
      {"@" + good.string(), 2},
      {"@" + big.string(), 0},
      {"@" + folder.string(), 0},
      {"@/dev/zero", 0},
      {"@" + (folder / "missing").string(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The variable belongs to the whole process; it is removed below so that later tests do not
    // read it.
    setenv("TERVOLA_VIRTUAL", c.setting.c_str(), 1);
    std::string error;
    const DriverConfig config = DriverConfigFromEnvironment(&error);
    EXPECT_EQ(config.amplifiers.size(), c.amplifiers);
    EXPECT_EQ(error.empty(), c.amplifiers != 0) << error;
  }
  unsetenv("TERVOLA_VIRTUAL");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tervola::virtual_amplifier
