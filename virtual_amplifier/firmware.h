// The amplifier's firmware as the virtual amplifier plays it: executes the
// vendor requests of the command set and keeps the state they set.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "protocol/request_block.h"
#include "tervola.h"
#include "virtual_amplifier/settings.h"

namespace tervola::virtual_amplifier {

// The state that the vendor requests set and read.
struct FirmwareState {
  uint16_t sample_rate = 512;   // 0xB6
  uint16_t buffer_scans = 512;  // 0xB5
  bool running = false;         // 0xF7 starts, 0xB8 stops
  // 0xB9: the channels of one scan, in order.
  std::vector<uint8_t> channels = {1, 2,  3,  4,  5,  6,  7,  8,
                                   9, 10, 11, 12, 13, 14, 15, 16};
  std::array<uint8_t, 16> bipolar{};  // 0xC8
  std::array<uint8_t, 16> drl{};      // 0xCC
  // 0xC6 and 0xC7: each channel's band-pass and notch coefficients, as
  // uploaded (none at power-up: no filtering). Uploads to channel 0 are
  // accepted and change nothing.
  std::array<std::vector<double>, 16> bandpass;
  std::array<std::vector<double>, 16> notch;
  // The last set-up request (0xC0, 0xC9, 0xC1). Each one also clears the
  // routing, which the routing command then sets for the new mode.
  uint8_t mode_setup = 0;
  uint8_t mode_code = 1;  // 0xC2; measure mode at power-up
  uint8_t ground_groups = 0;
  uint8_t reference_groups = 0;
  DacSettings generator{};           // 0xCB
  uint8_t digital_outputs = 0;       // bit 0: output 1, bit 1: output 2
  uint8_t digital_inputs = 0;        // lines 3 and 4, in bits 2 and 3
  uint16_t trigger_line = 0;         // 0xD3
  uint16_t sc_switch = 0;            // 0xCA
  uint16_t slave = 0;                // 0xCD
  std::array<uint8_t, 8> routing{};  // 0xD4, as sent
  ScaleTable scale = IdentityScale();
  // The last controller command (0xBA) other than the scaling table's:
  // sub-command, then its data.
  std::vector<uint8_t> controller_command;

  static ScaleTable IdentityScale();
};

class Firmware {
 public:
  explicit Firmware(const AmplifierConfig& config);

  // Executes one vendor request. For an out request `data` holds the
  // `setup.length` payload bytes; for an in request it receives the answer.
  // False when the firmware stalls the request (unknown code, malformed
  // payload, or a failure the configuration asks for).
  bool Execute(const protocol::RequestHeader& setup, uint8_t* data);

  // Blocks the firmware has put on the data pipe since the last call (the
  // scaling table after sub-command 0xB5), oldest first.
  std::deque<std::vector<uint8_t>> TakeBulkOutput();

  const FirmwareState& state() const { return state_; }
  FirmwareState& mutable_state() { return state_; }

 private:
  bool Answer(uint8_t request, uint8_t* data, uint16_t length);
  bool ControllerCommand(const uint8_t* data, uint16_t length);

  AmplifierConfig config_;
  std::vector<uint8_t> info_text_;
  FirmwareState state_;
  std::deque<std::vector<uint8_t>> bulk_output_;
};

}  // namespace tervola::virtual_amplifier
