// The signal generator, the digital lines and the switches.
#include "error_register.h"
#include "payloads.h"
#include "platform.h"
#include "requests.h"
#include "transport.h"
#include "vendor_requests.h"

namespace tervola::config {
namespace {

constexpr uint16_t kMaxAmplitude = 2000;
constexpr uint16_t kMaxOffset = 4096;  // inclusive: 4097 values
constexpr uint8_t kMinWaveshape = 1;
constexpr uint8_t kMaxWaveshape = 5;
constexpr uint16_t kMinFrequency = 1;
constexpr uint16_t kMaxFrequency = 100;

// The first setting out of range, in the order they are checked.
std::optional<link::ErrorCode> GeneratorRejection(const DacSettings& dac) {
  if (dac.amplitude > kMaxAmplitude) return link::ErrorCode::kInvalidAmplitude;
  if (dac.offset > kMaxOffset) return link::ErrorCode::kInvalidOffset;
  if (dac.waveshape < kMinWaveshape || dac.waveshape > kMaxWaveshape)
    return link::ErrorCode::kInvalidWaveshape;
  if (dac.frequency < kMinFrequency || dac.frequency > kMaxFrequency)
    return link::ErrorCode::kInvalidFrequency;
  return std::nullopt;
}

// A switch request that rejects handle -1 with code 2 itself.
bool SetCheckedSwitch(HANDLE handle, uint8_t request, uint16_t value) {
  if (RejectInvalidHandle(handle)) return false;
  return link::SendCommand(handle, request, value);
}

}  // namespace
}  // namespace tervola::config

using namespace tervola;

BOOL TERVOLA_CALL OM_SetDAC(HANDLE handle, DacSettings dac) {
  if (config::RejectInvalidHandle(handle)) return FALSE;
  if (auto code = config::GeneratorRejection(dac)) {
    link::SetLastErrorCode(*code);
    return FALSE;
  }
  uint8_t payload[config::kGeneratorPayloadSize];
  config::EncodeGeneratorPayload(dac, payload);
  return link::AsBool(link::SendVendorRequest(
      handle, link::kRequestSetGenerator, 0, 0, link::Direction::kHostToDevice,
      payload, sizeof payload));
}

BOOL TERVOLA_CALL OM_SetDigitalOut(HANDLE handle, uint8_t output,
                                   uint8_t value) {
  if (handle == platform::InvalidHandle()) return FALSE;
  auto word = config::OutputCommandWord(output, value != 0);
  if (!word) {
    link::SetLastErrorCode(link::ErrorCode::kOutputNumber);
    return FALSE;
  }
  return link::AsBool(
      link::SendCommand(handle, link::kRequestSetDigitalOut, *word));
}

BOOL TERVOLA_CALL OM_GetDigitalIO(HANDLE handle, DigitalIOState* state) {
  if (handle == platform::InvalidHandle()) return FALSE;
  if (state == nullptr) return FALSE;
  uint8_t byte;
  const bool read =
      config::ReadByte(handle, link::kRequestReadDigitalLines, byte);
  *state = config::DecodeDigitalLines(byte);
  return link::AsBool(read);
}

BOOL TERVOLA_CALL OM_EnableTriggerLine(HANDLE handle, uint8_t enable) {
  return link::AsBool(
      config::SetCheckedSwitch(handle, link::kRequestTriggerLine, enable));
}

BOOL TERVOLA_CALL OM_EnableSC(HANDLE handle, uint16_t value) {
  // No handle test of its own: the transport refuses -1, without a code.
  return link::AsBool(link::SendCommand(handle, link::kRequestScSwitch, value));
}

BOOL TERVOLA_CALL OM_SetSlave(HANDLE handle, uint8_t value) {
  return link::AsBool(
      config::SetCheckedSwitch(handle, link::kRequestSlaveSwitch, value));
}
