/*
 * Drives the signal generator, the digital lines and three switches, one request per call. Values
 * that have a range are checked first, and a refusal stores an error code and sends nothing. The
 * switch functions check nothing themselves and pass their value on.
 */
#include "config/switches.h"

#include <optional>

#include "link/error_register.h"
#include "link/requests.h"
#include "link/transport.h"
#include "protocol/payloads.h"
#include "protocol/vendor_requests.h"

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
  // Only the first failure is reported: an amplitude of 3000 with a frequency of 0 gives
  // kInvalidAmplitude. Both ends of each range are accepted, so a frequency of 1 or 100 passes.
  if (dac.amplitude > kMaxAmplitude) return link::ErrorCode::kInvalidAmplitude;
  if (dac.offset > kMaxOffset) return link::ErrorCode::kInvalidOffset;
  if (dac.waveshape < kMinWaveshape || dac.waveshape > kMaxWaveshape)
    return link::ErrorCode::kInvalidWaveshape;
  if (dac.frequency < kMinFrequency || dac.frequency > kMaxFrequency)
    return link::ErrorCode::kInvalidFrequency;
  return std::nullopt;
}

}  // namespace

bool SetGenerator(HANDLE handle, const DacSettings& dac) {
  if (auto code = GeneratorRejection(dac)) {
    link::SetLastErrorCode(*code);
    return false;
  }
  uint8_t payload[protocol::kGeneratorPayloadSize];
  protocol::EncodeGeneratorPayload(dac, payload);
  return link::SendVendorRequest(handle, protocol::kRequestSetGenerator, 0, 0,
                                 protocol::Direction::kHostToDevice, payload,
                                 sizeof payload);
}

bool SetDigitalOut(HANDLE handle, uint8_t output, bool value) {
  // The check of the output number lies in OutputCommandWord, which returns no word for an output
  // it does not accept.
  auto word = protocol::OutputCommandWord(output, value);
  if (!word) {
    link::SetLastErrorCode(link::ErrorCode::kOutputNumber);
    return false;
  }
  return link::SendCommand(handle, protocol::kRequestSetDigitalOut, *word);
}

bool ReadDigitalIO(HANDLE handle, DigitalIOState& state) {
  uint8_t byte;
  const bool read =
      link::ReadByte(handle, protocol::kRequestReadDigitalLines, byte);
  // The state is written whether or not the read succeeded, so only the returned value tells if it
  // came from the amplifier.
  state = protocol::DecodeDigitalLines(byte);
  return read;
}

// The value is sent as given, not reduced to 0 or 1.
bool EnableTriggerLine(HANDLE handle, uint8_t enable) {
  return link::SendCommand(handle, protocol::kRequestTriggerLine, enable);
}

bool EnableSc(HANDLE handle, uint16_t value) {
  return link::SendCommand(handle, protocol::kRequestScSwitch, value);
}

bool SetSlave(HANDLE handle, uint8_t value) {
  return link::SendCommand(handle, protocol::kRequestSlaveSwitch, value);
}

}  // namespace tervola::config
