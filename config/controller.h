// Controller commands (request 0xBA): the scaling table store and read, and
// the generic command entry point.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::config {

// The amplifier needs this long after a scaling table store, and this long
// after a read-back; the read-back waits this long for the table.
constexpr uint32_t kScaleStoreSettleMs = 3000;
constexpr uint32_t kScaleReadSettleMs = 1000;
constexpr uint32_t kScaleReadTimeoutMs = 1000;

// The read-back block: the bulk read header, then the table.
constexpr uint32_t kScaleReadBlockSize = 166;

// Sends controller command `sub_command` followed by `length` data bytes.
// False for handle -1, a null `data` with a length above 0 and a heap
// failure (nothing sent), and when the request fails.
bool SendControllerCommand(HANDLE handle, uint8_t sub_command,
                           const uint8_t* data, uint8_t length);

// Stores `table` in the amplifier (sub-command 0xB4), then pauses for
// kScaleStoreSettleMs, after a failure too.
bool StoreScale(HANDLE handle, const ScaleTable& table);

// Asks for the stored table (sub-command 0xB5) and reads it from the data
// pipe, then pauses for kScaleReadSettleMs. `table` is written only on
// success.
bool ReadScale(HANDLE handle, ScaleTable& table);

// The generic command entry point: `count` entries of `arguments`, entry 0
// the command number, entry 1 the handle, the rest as the command takes
// them (1: band-pass upload, 2: ground groups, 3: routing, 4: controller
// command). False, reading no further entry, for an unknown command, a
// count that does not match it, or a null entry that it needs.
bool RunVendorCommand(int32_t count, void** arguments);

}  // namespace tervola::config
