#include "firmware.h"

#include <algorithm>
#include <cstring>

#include "vendor_requests.h"

namespace tervola::virtual_amplifier {

using namespace link;

Firmware::Firmware(const AmplifierConfig& config)
    : config_(config), info_text_(InfoText(config)) {}

bool Firmware::Answer(uint8_t request, uint8_t* data, uint16_t length) {
  std::vector<uint8_t> answer;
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
  std::memcpy(data, answer.data(), std::min<size_t>(length, answer.size()));
  return true;
}

bool Firmware::Execute(const RequestHeader& setup, uint8_t* data) {
  if (config_.failing_requests.count(setup.request)) return false;
  if (setup.request_type & kRequestTypeDirectionIn)
    return Answer(setup.request, data, setup.length);

  switch (setup.request) {
    case kRequestSelectMode:
      state_.mode_code = static_cast<uint8_t>(setup.value);
      return true;
    case kRequestSetGround:
      state_.ground_groups = static_cast<uint8_t>(setup.value & 0x0F);
      return true;
    case kRequestSetReference:
      state_.reference_groups = static_cast<uint8_t>(setup.value & 0x0F);
      return true;
    case kRequestSetDigitalOut:
      if (setup.value & 0x01) state_.digital_outputs |= 0x01;
      if (setup.value & 0x02) state_.digital_outputs |= 0x02;
      if (setup.value & 0x04) state_.digital_outputs &= ~0x01;
      if (setup.value & 0x08) state_.digital_outputs &= ~0x02;
      return true;
    case kRequestSetBufferSize:
    case kRequestSetSampleRate:
    case kRequestStop:
    case kRequestSetChannels:
    case kRequestControllerCommand:
    case kRequestMode0Setup:
    case kRequestMode2Setup:
    case kRequestLoadBandpass:
    case kRequestLoadNotch:
    case kRequestSetBipolar:
    case kRequestMode1Setup:
    case kRequestScSwitch:
    case kRequestSetGenerator:
    case kRequestSetDrl:
    case kRequestSlaveSwitch:
    case kRequestTriggerLine:
    case kRequestRouting:
    case kRequestStart:
      return true;
    default:
      return false;
  }
}

}  // namespace tervola::virtual_amplifier
