// Acquisition control and the data pipe.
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

// Posts one bulk read into `buffer` (`size` bytes, the 38-byte header
// included), which it zeroes and heads. True when the driver accepted it
// (done at once or pending): from then on the buffer and the record belong
// to the driver until the read completes. False for a null buffer or record
// or a buffer shorter than the header (nothing sent), and when the driver
// rejects the read at once.
bool PostRead(HANDLE handle, void* buffer, uint32_t size,
              OVERLAPPED* overlapped);

// Resets the data endpoint's pipe, which ends a pending bulk read. True
// when the driver accepted the reset.
bool ResetDataPipe(HANDLE handle);

}  // namespace tervola::acquisition
