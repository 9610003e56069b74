// The scans one virtual amplifier sends: its inputs (signal_model.h)
// through its processing (signal_chain.h), each value a 32-bit float,
// little-endian.
//
// What the inputs are connected to follows the mode code (request 0xC2)
// and the routing payload in force (request 0xD4):
//   mode code 2 (mode 2):          the generator, on every channel;
//   mode code 3 (mode 1):          with a routing payload of the impedance
//                                  table, the impedance divider on the
//                                  chosen electrode's channel; otherwise
//                                  the electrodes;
//   mode codes 1 and 4 (modes 0, 3): the electrodes, unless a routing
//                                  payload other than zeros or an impedance
//                                  row is in force (the calibration's, for
//                                  one): then the generator, on every
//                                  channel.
// The firmware clears the routing with every mode set-up request (0xC0,
// 0xC1, 0xC9), so that a recording set up in mode 0 after a measurement
// procedure is back on the electrodes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "virtual_amplifier/firmware.h"
#include "virtual_amplifier/scan_stream.h"
#include "virtual_amplifier/signal_chain.h"
#include "virtual_amplifier/signal_model.h"

namespace tervola::virtual_amplifier {

using RoutingPayload = std::array<uint8_t, 8>;

// The electrode (1 to 20) whose impedance-table row `routing` is, or 0.
unsigned ImpedanceElectrode(const RoutingPayload& routing);

InputSelection SelectInputs(uint8_t mode_code, const RoutingPayload& routing,
                            const GeneratorSettings& generator);

struct SignalSettings {
  double sample_rate = 512;
  InputSelection inputs;
  ChainSettings chain;
  uint8_t digital_lines = 0;  // as request 0xC4 reads them
};

// What the firmware's state asks of the signal.
SignalSettings SignalSettingsFor(const FirmwareState& state);

class AmplifierSignal : public ScanSource {
 public:
  explicit AmplifierSignal(const AnalogProperties& properties);

  // Takes effect from the next scan.
  void Configure(const SignalSettings& settings);

  void Begin() override;
  uint32_t scan_bytes() const override { return 4 * chain_.values_per_scan(); }
  void NextScan(uint8_t* out) override;

 private:
  AnalogProperties properties_;
  SignalSettings settings_;
  uint64_t recordings_ = 0;
  uint64_t scans_ = 0;  // of this recording
  SignalModel model_;
  SignalChain chain_;
  std::array<double, kAmplifierChannels> front_end_{};
  std::vector<float> scan_;
};

}  // namespace tervola::virtual_amplifier
