// The blocking capture of the measurement procedures.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::acquisition {

// How long the capture waits for its block.
constexpr uint32_t kCaptureTimeoutMs = 3000;

// Starts acquisition, takes `count` 32-bit sample values in one bulk read,
// waits for it at most kCaptureTimeoutMs, stops acquisition, and widens the
// values into `values` (written only on success; values that did not
// arrive are 0.0). The stop request is sent whenever the start was tried,
// also after a failed start (then no read is posted) and after a time-out
// (then the transfer is reset first and the read ended before the block is
// released). False, with nothing sent, for a null `values`, a negative
// `count`, or when the block or the event cannot be obtained.
bool CaptureBlock(HANDLE handle, double* values, int32_t count);

}  // namespace tervola::acquisition
