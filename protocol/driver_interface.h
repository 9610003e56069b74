// What passes between the library and the amplifier's kernel driver: the
// five I/O control codes (device type 0x22, any access, buffered method) and
// the endpoint numbers they name.
#pragma once

#include <cstdint>

namespace tervola::protocol {

// Input 1 byte (not significant); output the same byte, set to the port.
constexpr uint32_t kIoctlPortQuery = 0x220010;
// Input and output one RequestBlock; completes before the call returns.
constexpr uint32_t kIoctlVendorRequest = 0x220020;
// Overlapped: a RequestBlock header with endpoint 0x86, then room for the
// samples, which the driver places from offset 38.
constexpr uint32_t kIoctlBulkRead = 0x220024;
// Input (and output, not read) 5 bytes: endpoint, transfer size (u32 LE).
constexpr uint32_t kIoctlTransferSize = 0x220038;
// Input 1 byte: endpoint. Resets the pipe and ends a pending bulk read.
constexpr uint32_t kIoctlPipeReset = 0x220044;

// The data endpoint: bulk IN endpoint 6.
constexpr uint8_t kDataEndpoint = 0x86;

// The driver's transfer size for a buffer of `scans` scans: the smallest
// multiple of 512 bytes strictly above scans x 64 (one scan of 16 channels
// of 4-byte values), whatever the channel list.
constexpr uint32_t kTransferGranule = 512;
constexpr uint32_t kBytesPerFullScan = 64;
constexpr uint32_t TransferSizeFor(uint16_t scans) {
  return (uint32_t{scans} * kBytesPerFullScan / kTransferGranule + 1) *
         kTransferGranule;
}

// The transfer size record of kIoctlTransferSize.
constexpr uint32_t kTransferSizeRecordSize = 5;
void EncodeTransferSizeRecord(uint8_t* record, uint32_t transfer_size);
uint32_t DecodeTransferSizeRecord(const uint8_t* record);

}  // namespace tervola::protocol
