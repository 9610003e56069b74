// LastErrorCode: the process-wide register of the last failure that recorded
// a reason, and its fixed message texts. Codes are only ever stored, never
// cleared; a success leaves the register as it was.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::link {

enum class ErrorCode : uint16_t {
  kOutputNumber = 1,
  kInvalidHandle = 2,
  kTooManyCoefficients = 3,
  kInvalidChannel = 4,
  kInvalidMode = 5,
  kNotImplemented = 6,
  kInvalidAmplitude = 11,
  kInvalidOffset = 12,
  kInvalidWaveshape = 13,
  kInvalidFrequency = 14,
  kNotInMeasureMode = 15,
  kHardwareVersion = 16,
};

// Room a caller of OM_GetLastError must give: the longest text and its zero.
constexpr unsigned kMessageBufferSize = 54;

void SetLastErrorCode(ErrorCode code);
uint16_t LastErrorCode();
// The message of a code 1 to 16, or "" for any other value.
const char* ErrorMessage(uint16_t code);
// The register's code (0 when it holds none of 1 to 16) and its message,
// copied into `text` (room for kMessageBufferSize bytes).
uint16_t CopyLastError(char* text);

// True (and code 2 stored) for handle -1: the handle rule of the calls that
// record why they refuse it.
bool RejectInvalidHandle(HANDLE handle);

}  // namespace tervola::link
