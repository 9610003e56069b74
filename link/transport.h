// The request transport: every vendor request the library sends passes
// through SendVendorRequest, as one RequestBlock handed synchronously to the
// driver's vendor request I/O control.
#pragma once

#include <cstdint>

#include "protocol/request_block.h"
#include "tervola.h"

namespace tervola::link {

// Sends one vendor request. For kHostToDevice `payload` holds `length` bytes
// to send; for kDeviceToHost it receives `length` bytes, zeros when the
// driver call failed. `payload` may be null when `length` is 0.
// False for handle -1 (nothing sent, payload untouched), when the block
// cannot be allocated (nothing sent, payload untouched), or when the driver
// call failed. Never writes the error register.
bool SendVendorRequest(HANDLE handle, uint8_t request, uint16_t value,
                       uint16_t index, protocol::Direction direction,
                       void* payload, uint16_t length);

// A host-to-device request that carries only wValue.
bool SendCommand(HANDLE handle, uint8_t request, uint16_t value);

// Reads the 256-byte device information text (protocol/info_text.h) into
// `buffer`. False for handle -1 (buffer untouched) and when the request
// failed (256 zeros).
bool ReadInfoBlock(HANDLE handle, uint8_t* buffer);

}  // namespace tervola::link
