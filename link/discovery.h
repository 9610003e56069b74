// Finding, opening and identifying an amplifier.
#pragma once

#include <cstdint>

#include "tervola.h"
#include "transport.h"

namespace tervola::link {

// The library looks at no more than this many members of the interface
// class, so it serves at most four amplifiers at once.
constexpr uint32_t kMaxInterfaceMembers = 4;

// Null when the class has no member `index` or its path cannot be obtained;
// -1 when it exists but cannot be opened; otherwise the open handle.
HANDLE OpenInterfaceMember(uint32_t index);

// The fields that the library takes from the device information text.
constexpr size_t kHardwareVersionLength = 4;
constexpr size_t kSerialLength = 13;
// Size of a serial number as handed out: 13 characters and a zero.
constexpr uint32_t kSerialBufferSize = kSerialLength + 1;

// Copies a field that starts `skip` bytes after the `line_feed`-th line feed
// of `text` (1-based; offset 0 stands in when there are fewer) and adds a
// terminating zero. Bytes beyond the text read as zero.
void ExtractInfoField(const uint8_t (&text)[kInfoTextSize], int line_feed,
                      size_t skip, size_t length, char* out);

// Fills `out` with the four hardware version characters and a zero. False
// for handle -1 (out untouched) and when the text could not be read (out
// then holds four zeros and the terminator).
bool ReadHardwareVersion(HANDLE handle,
                         char (&out)[kHardwareVersionLength + 1]);

}  // namespace tervola::link
