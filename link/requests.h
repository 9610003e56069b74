// Small request steps that the configuration functions share.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::link {

// Reads the one-byte answer of device-to-host request `request` into
// `byte`: 0 when the read fails. The request's result.
bool ReadByte(HANDLE handle, uint8_t request, uint8_t& byte);

}  // namespace tervola::link
