// RequestBlock: the frame of every vendor request and every bulk read.
//
// A 38-byte packed little-endian header, then the payload. Bytes 0 to 7 are
// the USB setup packet. The same buffer is the driver call's input and
// output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tervola::protocol {

constexpr uint32_t kHeaderSize = 38;

// Field offsets inside the header.
constexpr size_t kOffsetRequestType = 0;     // bmRequestType
constexpr size_t kOffsetRequest = 1;         // bRequest
constexpr size_t kOffsetValue = 2;           // wValue, u16
constexpr size_t kOffsetIndex = 4;           // wIndex, u16
constexpr size_t kOffsetLength = 6;          // wLength, u16
constexpr size_t kOffsetTransferParam = 8;   // u32
constexpr size_t kOffsetEndpoint = 13;       // endpointAddress
constexpr size_t kOffsetPayloadOffset = 30;  // u32, unaligned
constexpr size_t kOffsetPayloadLength = 34;  // u32, unaligned
constexpr size_t kSetupPacketSize = 8;

// bmRequestType: vendor request to the device; bit 7 set for device to host.
constexpr uint8_t kRequestTypeVendorOut = 0x40;
constexpr uint8_t kRequestTypeDirectionIn = 0x80;
// transferParam of every vendor request.
constexpr uint32_t kVendorTransferParam = 1000;

enum class Direction : uint8_t { kHostToDevice = 0, kDeviceToHost = 1 };

// The decoded header of a vendor request or bulk read.
struct RequestHeader {
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  uint32_t transfer_param = 0;
  uint8_t endpoint = 0;
  uint32_t payload_offset = 0;
  uint32_t payload_length = 0;
};

// Writes a vendor request header into `block` (at least 38 bytes, already
// zeroed): the reserved bytes are left as they are.
void EncodeVendorRequestHeader(uint8_t* block, uint8_t request, uint16_t value,
                               uint16_t index, Direction direction,
                               uint16_t length);

// Writes the bulk read header for a buffer of `buffer_size` >= 38 bytes
// (already zeroed).
void EncodeBulkReadHeader(uint8_t* block, uint32_t buffer_size);

RequestHeader DecodeRequestHeader(const uint8_t* block);

// The header of a vendor request block of `size` bytes, when the block is
// well formed: at least the header, the payload right behind it, as long as
// wLength says, and the block exactly that long.
std::optional<RequestHeader> DecodeVendorRequestBlock(const uint8_t* block,
                                                      uint32_t size);

// Little-endian helpers for unaligned fields.
void StoreU16(uint8_t* at, uint16_t value);
void StoreU32(uint8_t* at, uint32_t value);
uint16_t LoadU16(const uint8_t* at);
uint32_t LoadU32(const uint8_t* at);
void StoreF32(uint8_t* at, float value);
float LoadF32(const uint8_t* at);
void StoreF64(uint8_t* at, double value);
double LoadF64(const uint8_t* at);

}  // namespace tervola::protocol
