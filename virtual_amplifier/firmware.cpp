/*
 * Plays the amplifier's side of the vendor requests. Execute splits them by direction: in requests
 * go to Answer, which reads the state back, and out requests store their values in FirmwareState.
 * Controller commands have a second dispatch of their own, on the first payload byte, and are the
 * one source of blocks for TakeBulkOutput. Returning false stalls the request; lengths are checked
 * before anything is stored, so a stalled request leaves the state as it was.
 */
#include "virtual_amplifier/firmware.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "protocol/coefficient_convention.h"
#include "protocol/payloads.h"
#include "protocol/vendor_requests.h"

namespace tervola::virtual_amplifier {

using namespace protocol;

// Every factor is 1, which is what a read of the table returns until a store replaces it.
ScaleTable FirmwareState::IdentityScale() {
  ScaleTable table{};
  std::fill(std::begin(table.factor), std::end(table.factor), 1.0f);
  return table;
}

Firmware::Firmware(const AmplifierConfig& config)
    : config_(config), info_text_(InfoText(config)) {}

// The exchange leaves an empty queue behind, so each block is handed over once.
std::deque<std::vector<uint8_t>> Firmware::TakeBulkOutput() {
  return std::exchange(bulk_output_, {});
}

// On success all `length` bytes are written: a longer answer is cut and a shorter one padded with
// zeros. A one-byte mode answer to a four-byte request gives the mode code and three zeros. An
// unknown request returns before `data` is touched.
bool Firmware::Answer(uint8_t request, uint8_t* data, uint16_t length) {
  std::vector<uint8_t> answer;
  // A scripted answer goes before the state, and also makes request codes answerable that the
  // switch below does not know.
  if (auto fixed = config_.fixed_answers.find(request);
      fixed != config_.fixed_answers.end()) {
    answer = fixed->second;
  } else {
    switch (request) {
      case kRequestReadInfoText:
        answer = info_text_;
        break;
      case kRequestReadMode:
        answer = {state_.mode_code};
        break;
      case kRequestReadGround:
        answer = {state_.ground_groups};
        break;
      case kRequestReadReference:
        answer = {state_.reference_groups};
        break;
      case kRequestReadDigitalLines:
        answer = {static_cast<uint8_t>(state_.digital_outputs |
                                       state_.digital_inputs)};
        break;
      default:
        return false;
    }
  }
  std::memset(data, 0, length);
  // An empty answer (a scripted one may be) has no data to copy from.
  if (const size_t bytes = std::min<size_t>(length, answer.size()); bytes != 0)
    std::memcpy(data, answer.data(), bytes);
  return true;
}

bool Firmware::ControllerCommand(const uint8_t* data, uint16_t length) {
  if (length < 1) return false;
  switch (data[0]) {
    case kControllerStoreScale:
      if (length != protocol::kScaleStorePayloadSize) return false;
      state_.scale =
          protocol::DecodeScaleTable(data + protocol::kScaleStoreTableOffset);
      return true;
    case kControllerReadScale: {
      if (length != 1) return false;
      // The request itself succeeds; only the block on the data pipe stays away.
      if (config_.no_scale_answer) return true;
      std::vector<uint8_t> block(protocol::kScaleTableSize);
      protocol::EncodeScaleTable(state_.scale, block.data());
      bulk_output_.push_back(std::move(block));
      return true;
    }
    default:
      // Kept with its sub-command byte, replacing the command before it.
      state_.controller_command.assign(data, data + length);
      return true;
  }
}

bool Firmware::Execute(const RequestHeader& setup, uint8_t* data) {
  // Tested first, so a configured failure also overrides a scripted answer.
  if (config_.failing_requests.count(setup.request)) return false;
  if (setup.request_type & kRequestTypeDirectionIn)
    return Answer(setup.request, data, setup.length);

  // Takes exactly 16 bytes; any other length stalls the request and keeps the old table.
  const auto table_from = [&](std::array<uint8_t, 16>& table) {
    if (setup.length != table.size()) return false;
    std::copy_n(data, table.size(), table.begin());
    return true;
  };
  switch (setup.request) {
    case kRequestSetBufferSize:
      state_.buffer_scans = setup.value;
      return true;
    case kRequestSetSampleRate:
      state_.sample_rate = setup.value;
      return true;
    case kRequestStart:
      state_.running = true;
      return true;
    case kRequestStop:
      state_.running = false;
      return true;
    case kRequestSetChannels:
      // Only the upper limit is checked, so an empty payload is accepted and leaves no channels.
      if (setup.length > protocol::kMaxListedChannels) return false;
      state_.channels.assign(data, data + setup.length);
      return true;
    case kRequestSetBipolar:
      return table_from(state_.bipolar);
    case kRequestSetDrl:
      return table_from(state_.drl);
    case kRequestMode0Setup:
    case kRequestMode1Setup:
    case kRequestMode2Setup:
      state_.mode_setup = setup.request;
      // The routing request must therefore come after the set-up; sent before it, the routing
      // would be zeroed here.
      state_.routing.fill(0);
      return true;
    case kRequestSelectMode:
      state_.mode_code = static_cast<uint8_t>(setup.value);
      return true;
    case kRequestSetGround:
      // Only the low four bits count: 0x1F is stored as 0x0F.
      state_.ground_groups = static_cast<uint8_t>(setup.value & 0x0F);
      return true;
    case kRequestSetReference:
      state_.reference_groups = static_cast<uint8_t>(setup.value & 0x0F);
      return true;
    case kRequestSetGenerator:
      if (setup.length != protocol::kGeneratorPayloadSize) return false;
      state_.generator = protocol::DecodeGeneratorPayload(data);
      return true;
    case kRequestSetDigitalOut:
      // Bits 0 and 1 switch the outputs on, bits 2 and 3 switch them off, and an output with
      // neither bit keeps its state. 0x09 turns output 1 on and output 2 off; 0x05 leaves output 1
      // off, since the clearing comes later.
      if (setup.value & 0x01) state_.digital_outputs |= 0x01;
      if (setup.value & 0x02) state_.digital_outputs |= 0x02;
      if (setup.value & 0x04) state_.digital_outputs &= ~0x01;
      if (setup.value & 0x08) state_.digital_outputs &= ~0x02;
      return true;
    case kRequestTriggerLine:
      state_.trigger_line = setup.value;
      return true;
    case kRequestScSwitch:
      state_.sc_switch = setup.value;
      return true;
    case kRequestSlaveSwitch:
      state_.slave = setup.value;
      return true;
    case kRequestRouting:
      if (setup.length != state_.routing.size()) return false;
      std::copy_n(data, state_.routing.size(), state_.routing.begin());
      return true;
    case kRequestControllerCommand:
      return ControllerCommand(data, setup.length);
    case kRequestLoadBandpass:
    case kRequestLoadNotch: {
      constexpr size_t kMaxCoefficientBytes =
          protocol::convention::kCoefficientCount * 8;
      // Checked before the channel number, so a malformed upload stalls even for a channel that
      // would be ignored.
      if (setup.length % 8 != 0 || setup.length > kMaxCoefficientBytes)
        return false;
      // Channels count from 1, so value 3 fills sets[2]; 0 and numbers above 16 are accepted
      // without effect.
      if (setup.value < 1 || setup.value > 16) return true;
      auto& sets = setup.request == kRequestLoadBandpass ? state_.bandpass
                                                         : state_.notch;
      std::vector<double>& set = sets[setup.value - 1];
      // The upload replaces the channel's whole set, one double for every eight bytes; a payload
      // of length 0 empties it.
      set.resize(setup.length / 8);
      for (size_t k = 0; k < set.size(); ++k) set[k] = LoadF64(data + 8 * k);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tervola::virtual_amplifier
