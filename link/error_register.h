// LastErrorCode: the process-wide register of the last failure that recorded
// a reason, and its fixed message texts. Codes are only ever stored, never
// cleared; a success leaves the register as it was.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::link {

// The codes as the public header names them.
enum class ErrorCode : uint16_t {
  kOutputNumber = TERVOLA_ERROR_OUTPUT_NUMBER,
  kInvalidHandle = TERVOLA_ERROR_INVALID_HANDLE,
  kTooManyCoefficients = TERVOLA_ERROR_TOO_MANY_COEFFICIENTS,
  kInvalidChannel = TERVOLA_ERROR_INVALID_CHANNEL,
  kInvalidMode = TERVOLA_ERROR_INVALID_MODE,
  kNotImplemented = TERVOLA_ERROR_NOT_IMPLEMENTED,
  kInvalidAmplitude = TERVOLA_ERROR_INVALID_AMPLITUDE,
  kInvalidOffset = TERVOLA_ERROR_INVALID_OFFSET,
  kInvalidWaveshape = TERVOLA_ERROR_INVALID_WAVESHAPE,
  kInvalidFrequency = TERVOLA_ERROR_INVALID_FREQUENCY,
  kNotInMeasureMode = TERVOLA_ERROR_NOT_IN_MEASURE_MODE,
  kHardwareVersion = TERVOLA_ERROR_HARDWARE_VERSION,
};

// Room a caller of OM_GetLastError must give: the longest text and its zero.
constexpr unsigned kMessageBufferSize = TERVOLA_ERROR_TEXT_SIZE;

void SetLastErrorCode(ErrorCode code);
uint16_t LastErrorCode();
// The message of a code 1 to 16, or "" for any other value.
const char* ErrorMessage(uint16_t code);
// The register's code (0 when it holds none of 1 to 16) and its message,
// copied into `text` (room for kMessageBufferSize bytes).
uint16_t CopyLastError(char* text);

// True (and kInvalidHandle stored) for handle -1: the handle rule of the calls that
// record why they refuse it.
bool RejectInvalidHandle(HANDLE handle);

}  // namespace tervola::link
