/*
 * Packs and unpacks the little-endian blocks exchanged with the driver. The Load and Store helpers
 * work byte by byte, so they need no alignment and do not depend on the host's byte order; the
 * floating-point ones go through the integer ones. The header encoders fill the front of a block
 * that the caller provides, and the decoders take it apart again, with DecodeVendorRequestBlock
 * adding the consistency checks.
 */
#include "protocol/request_block.h"

#include <cstring>

#include "protocol/driver_interface.h"

namespace tervola::protocol {

void StoreU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void StoreU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t LoadU16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t LoadU32(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

void StoreF32(uint8_t* at, float value) {
  uint32_t bits;
  // memcpy carries the bit pattern over without breaking aliasing rules; a cast of the value would
  // convert it instead.
  std::memcpy(&bits, &value, sizeof bits);
  StoreU32(at, bits);
}

float LoadF32(const uint8_t* at) {
  uint32_t bits = LoadU32(at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void StoreF64(uint8_t* at, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Low half first keeps all eight bytes little-endian.
  StoreU32(at, static_cast<uint32_t>(bits));
  StoreU32(at + 4, static_cast<uint32_t>(bits >> 32));
}

double LoadF64(const uint8_t* at) {
  uint64_t bits = (static_cast<uint64_t>(LoadU32(at + 4)) << 32) | LoadU32(at);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void EncodeVendorRequestHeader(uint8_t* block, uint8_t request, uint16_t value,
                               uint16_t index, Direction direction,
                               uint16_t length) {
  block[kOffsetRequestType] =
      direction == Direction::kDeviceToHost
          ? kRequestTypeVendorOut | kRequestTypeDirectionIn
          : kRequestTypeVendorOut;
  block[kOffsetRequest] = request;
  StoreU16(block + kOffsetValue, value);
  StoreU16(block + kOffsetIndex, index);
  StoreU16(block + kOffsetLength, length);
  StoreU32(block + kOffsetTransferParam, kVendorTransferParam);
  block[kOffsetEndpoint] = 0;
  StoreU32(block + kOffsetPayloadOffset, kHeaderSize);
  // The length goes in twice, as 16 bits above and 32 bits here; DecodeVendorRequestBlock rejects
  // a block where they differ.
  StoreU32(block + kOffsetPayloadLength, length);
}

void EncodeBulkReadHeader(uint8_t* block, uint32_t buffer_size) {
  // Only these three fields are written; the rest of the header keeps its previous content.
  // buffer_size counts the header, so it must be at least kHeaderSize or the subtraction wraps.
  block[kOffsetEndpoint] = kDataEndpoint;
  StoreU32(block + kOffsetPayloadOffset, kHeaderSize);
  StoreU32(block + kOffsetPayloadLength, buffer_size - kHeaderSize);
}

RequestHeader DecodeRequestHeader(const uint8_t* block) {
  RequestHeader header;
  header.request_type = block[kOffsetRequestType];
  header.request = block[kOffsetRequest];
  header.value = LoadU16(block + kOffsetValue);
  header.index = LoadU16(block + kOffsetIndex);
  header.length = LoadU16(block + kOffsetLength);
  header.transfer_param = LoadU32(block + kOffsetTransferParam);
  header.endpoint = block[kOffsetEndpoint];
  header.payload_offset = LoadU32(block + kOffsetPayloadOffset);
  header.payload_length = LoadU32(block + kOffsetPayloadLength);
  return header;
}

std::optional<RequestHeader> DecodeVendorRequestBlock(const uint8_t* block,
                                                      uint32_t size) {
  if (size < kHeaderSize) return std::nullopt;
  const RequestHeader header = DecodeRequestHeader(block);
  // A length of 7 needs exactly kHeaderSize + 7 bytes; extra bytes are rejected like missing ones.
  if (header.payload_offset != kHeaderSize ||
      header.payload_length != header.length ||
      size != kHeaderSize + header.length)
    return std::nullopt;
  return header;
}

void EncodeTransferSizeRecord(uint8_t* record, uint32_t transfer_size) {
  // A size of 33280 (0x8200) becomes the bytes 86 00 82 00 00.
  record[0] = kDataEndpoint;
  StoreU32(record + 1, transfer_size);
}

uint32_t DecodeTransferSizeRecord(const uint8_t* record) {
  return LoadU32(record + 1);
}

}  // namespace tervola::protocol
