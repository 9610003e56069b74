// The amplifier's firmware as the virtual amplifier plays it: executes the
// vendor requests of the command set and keeps the state they set.
#pragma once

#include <cstdint>
#include <vector>

#include "config.h"
#include "request_block.h"

namespace tervola::virtual_amplifier {

// The state that the vendor requests set and read.
struct FirmwareState {
  uint8_t mode_code = 1;  // measure mode at power-up
  uint8_t ground_groups = 0;
  uint8_t reference_groups = 0;
  uint8_t digital_outputs = 0;  // bit 0: output 1, bit 1: output 2
  uint8_t digital_inputs = 0;   // lines 3 and 4, in bits 2 and 3
};

class Firmware {
 public:
  explicit Firmware(const AmplifierConfig& config);

  // Executes one vendor request. For an out request `data` holds the
  // `setup.length` payload bytes; for an in request it receives the answer.
  // False when the firmware stalls the request (unknown code, malformed
  // payload, or a failure the configuration asks for).
  bool Execute(const link::RequestHeader& setup, uint8_t* data);

  const FirmwareState& state() const { return state_; }
  FirmwareState& mutable_state() { return state_; }

 private:
  bool Answer(uint8_t request, uint8_t* data, uint16_t length);

  AmplifierConfig config_;
  std::vector<uint8_t> info_text_;
  FirmwareState state_;
};

}  // namespace tervola::virtual_amplifier
