// Operating mode, ground and reference groups.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::config {

// Mode 0 to 3: its set-up request (if any), then request 0xC2 with the
// mode's code. False, with code 5 stored and nothing sent, for a higher
// mode; false at the first request that fails.
bool SetMode(HANDLE handle, uint8_t mode);

// The mode byte (request 0xCF); 1 is measure mode.
bool ReadMode(HANDLE handle, uint8_t& mode);

// Ground and reference groups (requests 0xBE, 0xBF), only in measure mode:
// otherwise (also when the mode cannot be read) false with code 15 stored.
bool SetGround(HANDLE handle, const GroupFlags& groups);
bool SetReference(HANDLE handle, const GroupFlags& groups);

// Reads the ground or reference groups (requests 0xD0, 0xD1); the flags are
// written also when the read fails (then all 0).
bool ReadGround(HANDLE handle, GroupFlags& groups);
bool ReadReference(HANDLE handle, GroupFlags& groups);

}  // namespace tervola::config
