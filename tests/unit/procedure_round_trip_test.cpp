// The measurement procedures on the virtual amplifier's signal: what they
// measure is what the amplifier was configured with.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

class ProcedureRoundTripTest : public VirtualDriverTest {
 protected:
  template <typename Edit>
  HANDLE OpenWith(Edit edit) {
    AddAmplifier(1, [&](AmplifierConfig& config) {
      config.clock = virtual_amplifier::StreamClock::kVirtual;
      edit(config);
    });
    driver_->SetTimeScale(0.01);
    return OpenAmplifier();
  }
};

TEST_F(ProcedureRoundTripTest, ImpedanceGivesTheElectrodesImpedance) {
  const struct {
    uint8_t electrode;
    double ohms;
  } cases[] = {{1, 1200}, {7, 47000}, {16, 0}, {17, 5000}, {20, 220000}};
  HANDLE handle = OpenWith([&](AmplifierConfig& config) {
    for (const auto& c : cases)
      config.analog.impedances_ohm[c.electrode - 1] = c.ohms;
  });
  for (const auto& c : cases) {
    double measured = -1;
    ASSERT_TRUE(OM_GetImpedance(handle, c.electrode, &measured))
        << "electrode " << int{c.electrode};
    EXPECT_NEAR(measured, c.ohms, 30 + 0.002 * c.ohms)
        << "electrode " << int{c.electrode};
  }
}

// A recording runs on the real-time clock, with scans waiting in the pipe and
// a read in flight, when the measurement starts: it measures its own scans.
TEST_F(ProcedureRoundTripTest, ImpedanceDuringARecordingMeasuresItsOwnScans) {
  AddAmplifier(1, [](AmplifierConfig& config) {
    config.analog.impedances_ohm[2] = 40000;
  });
  driver_->SetTimeScale(0.01);
  HANDLE handle = OpenAmplifier();
  VirtualAmplifier& amplifier = driver_->amplifier(0);
  uint8_t channels[16];
  for (uint8_t i = 0; i < 16; ++i) channels[i] = i + 1;
  ASSERT_TRUE(OM_SetChannels(handle, channels, 16));
  ASSERT_TRUE(OM_SetSampleRate(handle, 2048));
  ASSERT_TRUE(OM_Start(handle));
  // Until the recording's scans wait in the pipe (nothing has read them),
  // however slow the machine.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (driver_->WithLock([&] { return amplifier.scans_due(); }) < 2048 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(driver_->WithLock([&] { return amplifier.scans_due(); }), 2048u)
      << "no scans waiting in the pipe";
  std::vector<uint8_t> buffer(38 + 4 * 16 * 4096);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(OM_GetData(handle, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &overlapped));

  double measured = -1;
  ASSERT_TRUE(OM_GetImpedance(handle, 3, &measured));
  EXPECT_NEAR(measured, 40000, 30 + 0.002 * 40000);
  // The recording's read was ended before the measurement reconfigured.
  EXPECT_TRUE(HasOverlappedIoCompleted(&overlapped));
  CloseHandle(overlapped.hEvent);
}

TEST_F(ProcedureRoundTripTest, CalibrationFindsTheChannelsGainsAndOffsets) {
  const auto analog = virtual_amplifier::DefaultAnalogProperties();
  HANDLE handle = OpenWith([](AmplifierConfig&) {});
  ScaleTable table{};
  ASSERT_TRUE(OM_Calibrate(handle, &table));
  for (size_t i = 0; i < 16; ++i) {
    // Gains relative to channel 1, offsets as the channels add them.
    EXPECT_NEAR(table.factor[i], analog.gains[0] / analog.gains[i], 1e-3)
        << "channel " << i + 1;
    EXPECT_NEAR(table.offset[i], analog.offsets_uv[i], 0.2)
        << "channel " << i + 1;
  }
}

}  // namespace
}  // namespace tervola::testing
