// The amplifier's vendor request codes (bRequest). wIndex is 0 in all.
#pragma once

#include <cstdint>

namespace tervola::protocol {

// Codes that select the vendor request; they go into byte 1 of the setup packet. The values have
// gaps, so a range of codes cannot be walked by counting.
constexpr uint8_t kRequestSetBufferSize = 0xB5;
constexpr uint8_t kRequestSetSampleRate = 0xB6;
constexpr uint8_t kRequestStop = 0xB8;
constexpr uint8_t kRequestSetChannels = 0xB9;
constexpr uint8_t kRequestControllerCommand = 0xBA;
constexpr uint8_t kRequestSetGround = 0xBE;
constexpr uint8_t kRequestSetReference = 0xBF;
constexpr uint8_t kRequestMode0Setup = 0xC0;
// The setup codes do not follow the mode numbers: mode 0 is 0xC0, mode 2 is 0xC1 and mode 1 is
// 0xC9, so a code cannot be computed as 0xC0 plus the mode.
constexpr uint8_t kRequestMode2Setup = 0xC1;
constexpr uint8_t kRequestSelectMode = 0xC2;
constexpr uint8_t kRequestSetDigitalOut = 0xC3;
constexpr uint8_t kRequestReadDigitalLines = 0xC4;
constexpr uint8_t kRequestLoadBandpass = 0xC6;
constexpr uint8_t kRequestLoadNotch = 0xC7;
constexpr uint8_t kRequestSetBipolar = 0xC8;
constexpr uint8_t kRequestMode1Setup = 0xC9;
constexpr uint8_t kRequestScSwitch = 0xCA;
constexpr uint8_t kRequestSetGenerator = 0xCB;
constexpr uint8_t kRequestSetDrl = 0xCC;
constexpr uint8_t kRequestSlaveSwitch = 0xCD;
constexpr uint8_t kRequestReadMode = 0xCF;
constexpr uint8_t kRequestReadGround = 0xD0;
constexpr uint8_t kRequestReadReference = 0xD1;
constexpr uint8_t kRequestReadInfoText = 0xD2;
constexpr uint8_t kRequestTriggerLine = 0xD3;
constexpr uint8_t kRequestRouting = 0xD4;
constexpr uint8_t kRequestStart = 0xF7;

// Sub-commands of kRequestControllerCommand.
constexpr uint8_t kControllerStoreScale = 0xB4;
// Same value as kRequestSetBufferSize: sub-commands are a separate number space, meaningful only
// under kRequestControllerCommand.
constexpr uint8_t kControllerReadScale = 0xB5;

}  // namespace tervola::protocol
