/*
 * Checks how the virtual amplifier's settings decide what its scans contain. A routing payload
 * yields an electrode number, and together with the mode code it selects the input source. The
 * signal tests then follow the order of use: construct AmplifierSignal from analog properties,
 * Configure it, Begin a recording, and draw scans into a buffer the caller has sized. Begin starts
 * the recording's time again, while successive draws continue it.
 */
#include "virtual_amplifier/amplifier_signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tervola::virtual_amplifier {
namespace {

TEST(AmplifierSignalTest, RoutingPayloadsNameTheirElectrode) {
  // Electrode 0 stands for a payload that selects none. The bytes 0x18, 0x03 give electrode 1 only
  // together with 0x80, 0x01 in the last pair.
  const struct {
    RoutingPayload routing;
    unsigned electrode;
  } cases[] = {
      {{0x18, 0x03, 0, 0, 0, 0, 0x80, 0x01}, 1},
      {{0, 0, 0x01, 0x23, 0, 0, 0x80, 0x01}, 7},
      {{0, 0, 0, 0, 0, 0, 0x98, 0x03}, 13},
      {{0, 0, 0, 0, 0, 0, 0xC2, 0x03}, 16},
      {{0x00, 0x1D, 0, 0, 0, 0, 0x80, 0x01}, 17},
      {{0, 0, 0, 0, 0, 0, 0x80, 0x1D}, 20},
      {{0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x07}, 0},
      {{0x18, 0x03, 0, 0, 0, 0, 0, 0}, 0},  // without the source bits
      {{}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ImpedanceElectrode(c.routing), c.electrode)
        << "electrode " << c.electrode;
}

TEST(AmplifierSignalTest, ModeAndRoutingSelectTheInputs) {
  const RoutingPayload none{};
  const RoutingPayload calibration{0x0F, 0x07, 0x0F, 0x07,
                                   0x0F, 0x07, 0x0F, 0x07};
  const RoutingPayload electrode_17{0x00, 0x1D, 0, 0, 0, 0, 0x80, 0x01};
  // In these cases mode code 2 takes the generator whatever the routing, and code 1 only with the
  // calibration routing. Code 3 measures impedance when the routing names an electrode and
  // otherwise falls back to the electrodes.
  const struct {
    uint8_t mode_code;
    RoutingPayload routing;
    InputSource source;
  } cases[] = {
      {1, none, InputSource::kElectrodes},
      {1, calibration, InputSource::kGenerator},
      {1, electrode_17, InputSource::kElectrodes},
      {4, calibration, InputSource::kGenerator},
      {2, none, InputSource::kGenerator},
      {2, electrode_17, InputSource::kGenerator},
      {3, electrode_17, InputSource::kImpedance},
      {3, calibration, InputSource::kElectrodes},
  };
  for (const auto& c : cases) {
    const InputSelection selection =
        SelectInputs(c.mode_code, c.routing, {3, 100, 20, 2047});
    EXPECT_EQ(selection.source, c.source) << "mode code " << int{c.mode_code};
    if (c.source == InputSource::kImpedance) {
      EXPECT_EQ(selection.electrode, 17u);
    }
  }
}

TEST(AmplifierSignalTest, ScansAreListedFloatsThenTheTrigger) {
  AnalogProperties properties = DefaultAnalogProperties();
  // Without noise the samples follow from gain and offset alone and can be compared with exact
  // expectations.
  properties.noise = false;
  AmplifierSignal signal(properties);
  SignalSettings settings;
  settings.sample_rate = 400;
  // A sine of 100 Hz at 400 Hz: 0, +A, 0, -A, ...
  settings.inputs = {InputSource::kGenerator, {3, 1000, 100, 2047}, 0};
  // Channels come out in the order listed, not sorted. They count from 1 and the property arrays
  // from 0, so channel 3 uses index 2.
  settings.chain.channels = {3, 1};
  settings.chain.trigger_line = true;
  settings.digital_lines = 0x05;
  signal.Configure(settings);
  signal.Begin();
  // Two channels and the trigger, four bytes each, make 12.
  ASSERT_EQ(signal.scan_bytes(), 12u);
  std::vector<uint8_t> bytes(2 * 12);
  signal.NextScan(bytes.data());
  signal.NextScan(bytes.data() + 12);
  float values[6];
  std::memcpy(values, bytes.data(), sizeof values);
  // The sine starts at zero, so the first scan shows only the offset; a quarter period later the
  // second shows the full amplitude times the gain.
  EXPECT_FLOAT_EQ(values[0], properties.offsets_uv[2]);
  EXPECT_FLOAT_EQ(values[1], properties.offsets_uv[0]);
  EXPECT_FLOAT_EQ(values[2], 5.0f);
  EXPECT_FLOAT_EQ(values[3],
                  1000 * properties.gains[2] + properties.offsets_uv[2]);
  EXPECT_FLOAT_EQ(values[4],
                  1000 * properties.gains[0] + properties.offsets_uv[0]);
  EXPECT_FLOAT_EQ(values[5], 5.0f);
}

TEST(AmplifierSignalTest, ScheduledInputsJoinTheHostsLinesInTheTrigger) {
  AnalogProperties properties = DefaultAnalogProperties();
  // At 8 Hz the entries take effect at scans 4 and 8 of each recording.
  properties.inputs = *ParseInputSchedule("0.5:4,1.0:8");
  AmplifierSignal signal(properties);
  SignalSettings settings;
  settings.sample_rate = 8;
  settings.chain.channels = {1};
  settings.chain.trigger_line = true;
  settings.digital_lines = 0x01;  // output 1
  signal.Configure(settings);
  for (int recording = 0; recording < 2; ++recording) {
    signal.Begin();  // each recording from its own start
    std::vector<uint8_t> bytes(12 * 8);
    // The uneven split shows that the position carries over between calls: the first change falls
    // in this call, the second in the next.
    signal.NextScans(bytes.data(), 5);
    signal.NextScans(bytes.data() + 5 * 8, 7);
    std::vector<float> triggers;
    for (size_t n = 0; n < 12; ++n) {
      float value;
      // Each scan is 8 bytes, one channel and then the trigger, so the trigger sits at offset 4.
      std::memcpy(&value, bytes.data() + 8 * n + 4, 4);
      triggers.push_back(value);
    }
    // The host's 1 joins the scheduled value: 1, then 1 + 4 = 5, then 1 + 8 = 9. The 8 replaces
    // the 4, or the last would be 13.
    EXPECT_EQ(triggers,
              (std::vector<float>{1, 1, 1, 1, 5, 5, 5, 5, 9, 9, 9, 9}));
  }
}

}  // namespace
}  // namespace tervola::virtual_amplifier
