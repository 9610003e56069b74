// Finding, opening and identifying an amplifier.
#pragma once

#include <cstdint>

#include "protocol/info_text.h"
#include "tervola.h"

namespace tervola::link {

// The library looks at no more than this many members of the interface
// class, so it serves at most four amplifiers at once.
constexpr uint32_t kMaxInterfaceMembers = 4;

// The interface version the library reports.
constexpr float kDriverVersion = 2.0f;

// Size of a serial number as handed out: 13 characters and a zero.
constexpr uint32_t kSerialBufferSize = protocol::kSerialLength + 1;

// The first member whose port is `port`, admitted by its hardware version
// ("V2.0"; any other closes it and records code 16); null when none.
HANDLE OpenByPort(int32_t port);

// The first member whose serial number equals `serial`, admitted likewise;
// a member whose serial cannot be read is skipped (and closed). Null when
// none, and for a null `serial`.
HANDLE OpenBySerial(const char* serial);

// Writes the serial number and a zero into `buffer` (`size` at least
// kSerialBufferSize). False, with the buffer untouched, for a short or null
// buffer and when the information text cannot be read.
bool ReadSerial(HANDLE handle, char* buffer, uint32_t size);

// Fills `out` with the four hardware version characters and a zero. False
// when the text could not be read (out then holds four zeros and the
// terminator).
bool ReadHardwareVersion(HANDLE handle,
                         char (&out)[protocol::kHardwareVersionLength + 1]);

// Closes the device `*handle` names and sets `*handle` to null. False for a
// null `handle` and when the close fails.
bool CloseDevice(HANDLE* handle);

}  // namespace tervola::link
