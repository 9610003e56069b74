// The device information text (answer of request 0xD2): 256 bytes, from
// which the library takes the hardware version and the serial number, each
// at a fixed distance behind a line feed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervola::protocol {

constexpr uint16_t kInfoTextSize = 256;

constexpr size_t kHardwareVersionLength = 4;
constexpr size_t kSerialLength = 13;
// The hardware version: 4 characters, 2 bytes after the first line feed.
constexpr int kHardwareVersionLineFeed = 1;
constexpr size_t kHardwareVersionSkip = 2;
// The serial number: 13 characters, 5 bytes after the second line feed.
constexpr int kSerialLineFeed = 2;
constexpr size_t kSerialSkip = 5;

// Copies a field that starts `skip` bytes after the `line_feed`-th line feed
// of `text` (1-based; offset 0 stands in when there are fewer) and adds a
// terminating zero. Bytes beyond the text read as zero.
void ExtractInfoField(const uint8_t (&text)[kInfoTextSize], int line_feed,
                      size_t skip, size_t length, char* out);

}  // namespace tervola::protocol
