// Acquisition control.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::acquisition {

// Highest sampling rate the amplifier accepts, in samples per second.
constexpr uint16_t kMaxSampleRate = 38400;

// Request 0xB6; false for a rate above kMaxSampleRate (nothing sent).
bool SetSampleRate(HANDLE handle, uint16_t rate);

// The driver's transfer size for `scans` scans, then request 0xB5, which is
// sent even when the driver refused. True when both succeeded; false for 0
// scans (nothing sent).
bool SetBufferSize(HANDLE handle, uint16_t scans);

// Requests 0xF7 and 0xB8.
bool Start(HANDLE handle);
bool Stop(HANDLE handle);

}  // namespace tervola::acquisition
