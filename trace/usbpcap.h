// The USBPcap capture file layout: a classic pcap file with link type 249,
// whose every record is one USBPcap packet (a 27-byte header, 28 bytes for
// a control transfer stage, then the data). Wireshark and tshark dissect it
// as USB. All fields little-endian and packed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervola::trace {

// The file header.
constexpr size_t kFileHeaderSize = 24;
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr uint16_t kPcapVersionMajor = 2;
constexpr uint16_t kPcapVersionMinor = 4;
// What USBPcap itself writes. A longer packet (a large bulk read) is still
// written whole: Wireshark reads longer USBPcap packets as well.
constexpr uint32_t kSnapLength = 65535;
constexpr uint32_t kLinkTypeUsbPcap = 249;

// Each record: seconds, microseconds, stored length, original length.
constexpr size_t kRecordHeaderSize = 16;

// The USBPcap packet header.
constexpr size_t kPacketHeaderSize = 27;
constexpr size_t kControlPacketHeaderSize = 28;  // with the stage byte

// URB functions.
constexpr uint16_t kFunctionBulkTransfer = 0x0009;
constexpr uint16_t kFunctionVendorDevice = 0x0017;
constexpr uint16_t kFunctionSyncResetPipe = 0x0030;
// The driver's two own settings, which are no URB at all: functions of this
// system in a range that Wireshark names "Unknown (0x0fXX)", the low byte
// that of the I/O control code.
constexpr uint16_t kFunctionPortQuery = 0x0F10;
constexpr uint16_t kFunctionTransferSize = 0x0F38;

// Transfer types.
constexpr uint8_t kTransferControl = 2;
constexpr uint8_t kTransferBulk = 3;
constexpr uint8_t kTransferIrpInfo = 0xFE;  // no USB transfer of its own

// Control transfer stages.
constexpr uint8_t kStageSetup = 0;
constexpr uint8_t kStageData = 1;
constexpr uint8_t kStageStatus = 2;

// USBD status codes, which Wireshark shows by name.
constexpr uint32_t kUsbdSuccess = 0;
constexpr uint32_t kUsbdStallPid = 0xC0000004;
constexpr uint32_t kUsbdCanceled = 0xC0010000;

// The control endpoint in each direction.
constexpr uint8_t kControlEndpointOut = 0x00;
constexpr uint8_t kControlEndpointIn = 0x80;

// One packet's header fields.
struct PacketHeader {
  uint64_t irp_id = 0;  // the same for every record of one transfer
  uint32_t status = kUsbdSuccess;
  uint16_t function = 0;
  bool completion = false;  // false: host to driver; true: driver to host
  uint16_t bus = 0;
  uint16_t device = 0;
  uint8_t endpoint = 0;
  uint8_t transfer = 0;
  bool has_stage = false;  // control transfers carry a stage byte
  uint8_t stage = 0;
};

std::array<uint8_t, kFileHeaderSize> EncodeFileHeader();

// Appends the start of one pcap record: the record header and the packet
// header, for a packet stamped `timestamp_us` microseconds after the epoch
// whose `data_size` data bytes follow them.
void AppendRecordHeaders(std::vector<uint8_t>& out, uint64_t timestamp_us,
                         const PacketHeader& header, uint32_t data_size);

}  // namespace tervola::trace
