/*
 * Translates configuration structures to and from the byte and word layouts of the amplifier's
 * requests. Payloads are stored field by field at explicit offsets, so struct padding does not
 * reach them. Callers must supply buffers of the sizes the header declares.
 */
#include "protocol/payloads.h"

#include "protocol/request_block.h"
#include "protocol/vendor_requests.h"

namespace tervola::protocol {
namespace {

constexpr int kFlagCount = 4;

template <typename Flags>
void DecodeFlags(uint8_t byte, Flags& flags) {
  // A byte of 0x05 gives the flags 1, 0, 1, 0.
  for (int k = 0; k < kFlagCount; ++k) flags[k] = (byte >> k) & 1;
}

}  // namespace

uint16_t EncodeGroupWord(const GroupFlags& groups) {
  uint16_t word = 0;
  // Any nonzero value counts as set: fields 1, 0, 7, 0 give 0x05.
  for (int k = 0; k < kFlagCount; ++k)
    if (groups.group[k] != 0) word |= static_cast<uint16_t>(1u << k);
  return word;
}

GroupFlags DecodeGroupByte(uint8_t byte) {
  GroupFlags groups{};
  DecodeFlags(byte, groups.group);
  return groups;
}

DigitalIOState DecodeDigitalLines(uint8_t byte) {
  DigitalIOState state{};
  DecodeFlags(byte, state.line);
  return state;
}

void EncodeGeneratorPayload(const DacSettings& dac, uint8_t* payload) {
  payload[0] = dac.waveshape;
  protocol::StoreU16(payload + 1, dac.amplitude);
  protocol::StoreU16(payload + 3, dac.frequency);
  protocol::StoreU16(payload + 5, dac.offset);
}

DacSettings DecodeGeneratorPayload(const uint8_t* payload) {
  DacSettings dac{};
  dac.waveshape = payload[0];
  dac.amplitude = protocol::LoadU16(payload + 1);
  dac.frequency = protocol::LoadU16(payload + 3);
  dac.offset = protocol::LoadU16(payload + 5);
  return dac;
}

std::optional<uint16_t> OutputCommandWord(uint8_t output, bool value) {
  // Checked first because output - 1 indexes two-element tables.
  if (output < 1 || output > 2) return std::nullopt;
  // Output 2 gives 0x02 to set and 0x08 to clear.
  return value ? kOutputSet[output - 1] : kOutputClear[output - 1];
}

void EncodeScaleTable(const ScaleTable& table, uint8_t* at) {
  // Channel index 15 has its factor at byte 60 and its offset at byte 124, the last four of the
  // 128.
  for (int i = 0; i < 16; ++i) {
    protocol::StoreF32(at + 4 * i, table.factor[i]);
    protocol::StoreF32(at + 64 + 4 * i, table.offset[i]);
  }
}

ScaleTable DecodeScaleTable(const uint8_t* at) {
  ScaleTable table{};
  for (int i = 0; i < 16; ++i) {
    table.factor[i] = protocol::LoadF32(at + 4 * i);
    table.offset[i] = protocol::LoadF32(at + 64 + 4 * i);
  }
  return table;
}

void EncodeScaleStorePayload(const ScaleTable& table, uint8_t* payload) {
  payload[0] = protocol::kControllerStoreScale;
  payload[1] = 0;
  payload[2] = 0;
  EncodeScaleTable(table, payload + kScaleStoreTableOffset);
}

}  // namespace tervola::protocol
