// The byte layouts of the configuration requests, written once: the library
// encodes them, the virtual amplifier decodes them.
#pragma once

#include <cstdint>
#include <optional>

#include "tervola.h"

namespace tervola::protocol {

// Channel list (request 0xB9): at most this many channel numbers, each at
// most kHighestChannel. Channel tables (0xC8, 0xCC): one byte per channel.
constexpr uint8_t kMaxListedChannels = 16;
constexpr uint8_t kHighestChannel = 16;
constexpr uint16_t kChannelMapSize = 16;

// Group word (wValue of 0xBE, 0xBF): bit k set when field k is nonzero.
uint16_t EncodeGroupWord(const GroupFlags& groups);
// Group byte (answer of 0xD0, 0xD1) and digital line byte (answer of 0xC4):
// field k is bit k, exactly 0 or 1; bits 4 to 7 are ignored.
GroupFlags DecodeGroupByte(uint8_t byte);
DigitalIOState DecodeDigitalLines(uint8_t byte);

// Generator payload (0xCB): waveshape, then amplitude, frequency and offset
// as u16 LE, no padding.
constexpr uint16_t kGeneratorPayloadSize = 7;
void EncodeGeneratorPayload(const DacSettings& dac, uint8_t* payload);
DacSettings DecodeGeneratorPayload(const uint8_t* payload);

// Output command word (wValue of 0xC3): one bit names the output and its
// new state. Empty for an output number other than 1 or 2.
constexpr uint16_t kOutputSet[] = {0x01, 0x02};
constexpr uint16_t kOutputClear[] = {0x04, 0x08};
std::optional<uint16_t> OutputCommandWord(uint8_t output, bool value);

// Routing command (0xD4): four routing words, high byte first.
constexpr uint16_t kRoutingPayloadSize = 8;

// Scaling table: 16 gain factors, then 16 offsets, f32 LE.
constexpr uint32_t kScaleTableSize = 128;
void EncodeScaleTable(const ScaleTable& table, uint8_t* at);
ScaleTable DecodeScaleTable(const uint8_t* at);
// Store payload of controller sub-command 0xB4: the sub-command, two zero
// bytes, then the table.
constexpr uint16_t kScaleStorePayloadSize = 131;
constexpr uint16_t kScaleStoreTableOffset = 3;
void EncodeScaleStorePayload(const ScaleTable& table, uint8_t* payload);

}  // namespace tervola::protocol
