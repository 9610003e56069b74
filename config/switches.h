// The signal generator, the digital lines and the switches.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::config {

// Request 0xCB. Settings are checked in the order amplitude (at most 2000,
// code 11), offset (at most 4096, code 12), waveshape (1 to 5, code 13),
// frequency (1 to 100, code 14); the first out of range stores its code and
// nothing is sent.
bool SetGenerator(HANDLE handle, const DacSettings& dac);

// Request 0xC3 for output 1 or 2; any other output stores code 1.
bool SetDigitalOut(HANDLE handle, uint8_t output, bool value);

// Reads the digital lines (request 0xC4); `state` is written also when the
// read fails (then all 0).
bool ReadDigitalIO(HANDLE handle, DigitalIOState& state);

// The switch requests 0xD3 (trigger line), 0xCA and 0xCD.
bool EnableTriggerLine(HANDLE handle, uint8_t enable);
bool EnableSc(HANDLE handle, uint16_t value);
bool SetSlave(HANDLE handle, uint8_t value);

}  // namespace tervola::config
