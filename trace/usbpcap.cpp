/*
 * Turns pcap file headers and USBPcap packet headers into their packed byte form. Nothing is
 * written to disk here: one function returns the fixed file header, the other grows a caller's
 * buffer by the headers of one record, which the packet's data bytes are to follow.
 */
#include "trace/usbpcap.h"

#include "protocol/request_block.h"

namespace tervola::trace {
namespace {

// Offsets inside the packet header.
constexpr size_t kOffsetHeaderLength = 0;  // u16
// Not aligned for a u64, like several fields after it, so each field is stored at its own offset
// instead of through a struct.
constexpr size_t kOffsetIrpId = 2;         // u64
constexpr size_t kOffsetStatus = 10;       // u32
constexpr size_t kOffsetFunction = 14;     // u16
constexpr size_t kOffsetInfo = 16;         // bit 0: completion
constexpr size_t kOffsetBus = 17;          // u16
constexpr size_t kOffsetDevice = 19;       // u16
constexpr size_t kOffsetEndpoint = 21;
constexpr size_t kOffsetTransfer = 22;
constexpr size_t kOffsetDataLength = 23;  // u32
constexpr size_t kOffsetStage = 27;

constexpr uint8_t kInfoCompletion = 0x01;

}  // namespace

std::array<uint8_t, kFileHeaderSize> EncodeFileHeader() {
  std::array<uint8_t, kFileHeaderSize> header{};
  protocol::StoreU32(&header[0], kPcapMagic);
  protocol::StoreU16(&header[4], kPcapVersionMajor);
  protocol::StoreU16(&header[6], kPcapVersionMinor);
  // Bytes 8 to 15: time zone and accuracy, both 0.
  protocol::StoreU32(&header[16], kSnapLength);
  protocol::StoreU32(&header[20], kLinkTypeUsbPcap);
  return header;
}

// The data bytes are counted here but not appended. With a stage byte and 8 data bytes, `out`
// grows by 16 + 28 = 44 bytes, the packet size is 36 and the data length field is 8.
void AppendRecordHeaders(std::vector<uint8_t>& out, uint64_t timestamp_us,
                         const PacketHeader& header, uint32_t data_size) {
  const size_t header_size =
      header.has_stage ? kControlPacketHeaderSize : kPacketHeaderSize;
  const auto packet_size = static_cast<uint32_t>(header_size + data_size);
  const size_t start = out.size();
  out.resize(start + kRecordHeaderSize + header_size);

  // Taken only after the resize, which may move the buffer.
  uint8_t* record = out.data() + start;
  // 1500000 microseconds become 1 second and 500000 microseconds.
  protocol::StoreU32(record + 0, static_cast<uint32_t>(timestamp_us / 1000000));
  protocol::StoreU32(record + 4, static_cast<uint32_t>(timestamp_us % 1000000));
  // Stored and original length are equal, because a packet is never cut short.
  protocol::StoreU32(record + 8, packet_size);
  protocol::StoreU32(record + 12, packet_size);

  uint8_t* packet = record + kRecordHeaderSize;
  protocol::StoreU16(packet + kOffsetHeaderLength,
                     static_cast<uint16_t>(header_size));
  protocol::StoreU32(packet + kOffsetIrpId,
                     static_cast<uint32_t>(header.irp_id));
  protocol::StoreU32(packet + kOffsetIrpId + 4,
                     static_cast<uint32_t>(header.irp_id >> 32));
  protocol::StoreU32(packet + kOffsetStatus, header.status);
  protocol::StoreU16(packet + kOffsetFunction, header.function);
  packet[kOffsetInfo] = header.completion ? kInfoCompletion : 0;
  protocol::StoreU16(packet + kOffsetBus, header.bus);
  protocol::StoreU16(packet + kOffsetDevice, header.device);
  packet[kOffsetEndpoint] = header.endpoint;
  packet[kOffsetTransfer] = header.transfer;
  protocol::StoreU32(packet + kOffsetDataLength, data_size);
  // Offset 27 exists only in the 28-byte header; without a stage this would write past the end of
  // `out`.
  if (header.has_stage) packet[kOffsetStage] = header.stage;
}

}  // namespace tervola::trace
