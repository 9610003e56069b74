/*
 * Selects and reads the operating mode, and sets or reads the ground and reference groups. No mode
 * is remembered here: each group setter asks the amplifier first, so measure mode must already be
 * active when it is called.
 */
#include "config/mode.h"

#include "link/error_register.h"
#include "link/requests.h"
#include "link/transport.h"
#include "protocol/payloads.h"
#include "protocol/vendor_requests.h"

namespace tervola::config {
namespace {

// The requests of each mode argument: an optional set-up request, then
// request 0xC2 with the mode code.
struct ModeSteps {
  uint8_t setup_request;  // 0: none
  uint16_t mode_code;
};
// The index is the mode argument, and the codes do not follow it: arguments 0, 1, 2, 3 send 1, 3,
// 2, 4. kHighestMode must stay the last index, because SetMode relies on it to bound the lookup.
constexpr ModeSteps kModes[] = {
    {protocol::kRequestMode0Setup, 1},
    {protocol::kRequestMode1Setup, 3},
    {protocol::kRequestMode2Setup, 2},
    {0, 4},
};
constexpr uint8_t kHighestMode = 3;
// The mode byte of measure mode, the one mode that allows group changes.
constexpr uint8_t kMeasureModeByte = 1;

bool SetGroups(HANDLE handle, uint8_t request, const GroupFlags& groups) {
  uint8_t mode = 0;
  ReadMode(handle, mode);  // a failed read leaves 0: not measure mode
  if (mode != kMeasureModeByte) {
    link::SetLastErrorCode(link::ErrorCode::kNotInMeasureMode);
    return false;
  }
  return link::SendCommand(handle, request, protocol::EncodeGroupWord(groups));
}

bool ReadGroups(HANDLE handle, uint8_t request, GroupFlags& groups) {
  uint8_t byte;
  const bool read = link::ReadByte(handle, request, byte);
  // The byte is decoded even after a failed read, which relies on ReadByte having set it. Callers
  // must check the result to tell real groups from that fallback.
  groups = protocol::DecodeGroupByte(byte);
  return read;
}

}  // namespace

bool SetMode(HANDLE handle, uint8_t mode) {
  if (mode > kHighestMode) {
    link::SetLastErrorCode(link::ErrorCode::kInvalidMode);
    return false;
  }
  const ModeSteps& steps = kModes[mode];
  // A failed set-up request stops here, before the mode is selected. Mode 1 sends its set-up
  // request and then code 3; mode 3 has none and sends only code 4. If the second request fails,
  // the set-up is not undone.
  if (steps.setup_request != 0 &&
      !link::SendCommand(handle, steps.setup_request, 0))
    return false;
  return link::SendCommand(handle, protocol::kRequestSelectMode,
                           steps.mode_code);
}

bool ReadMode(HANDLE handle, uint8_t& mode) {
  return link::ReadByte(handle, protocol::kRequestReadMode, mode);
}

bool SetGround(HANDLE handle, const GroupFlags& groups) {
  return SetGroups(handle, protocol::kRequestSetGround, groups);
}

bool SetReference(HANDLE handle, const GroupFlags& groups) {
  return SetGroups(handle, protocol::kRequestSetReference, groups);
}

bool ReadGround(HANDLE handle, GroupFlags& groups) {
  return ReadGroups(handle, protocol::kRequestReadGround, groups);
}

bool ReadReference(HANDLE handle, GroupFlags& groups) {
  return ReadGroups(handle, protocol::kRequestReadReference, groups);
}

}  // namespace tervola::config
