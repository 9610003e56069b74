// Operating mode, ground and reference groups.
#include "error_register.h"
#include "payloads.h"
#include "requests.h"
#include "transport.h"
#include "vendor_requests.h"

namespace tervola::config {
namespace {

// The requests of each mode argument: an optional set-up request, then
// request 0xC2 with the mode code.
struct ModeSteps {
  uint8_t setup_request;  // 0: none
  uint16_t mode_code;
};
constexpr ModeSteps kModes[] = {
    {link::kRequestMode0Setup, 1},
    {link::kRequestMode1Setup, 3},
    {link::kRequestMode2Setup, 2},
    {0, 4},
};
constexpr uint8_t kHighestMode = 3;
// The mode byte of measure mode, the one mode that allows group changes.
constexpr uint8_t kMeasureModeByte = 1;

// Changes the ground or reference groups, only in measure mode.
bool SetGroups(HANDLE handle, uint8_t request, const GroupFlags& groups) {
  if (RejectInvalidHandle(handle)) return false;
  uint8_t mode = 0;
  OM_GetMode(handle, &mode);  // a failed read leaves 0: not measure mode
  if (mode != kMeasureModeByte) {
    link::SetLastErrorCode(link::ErrorCode::kNotInMeasureMode);
    return false;
  }
  return link::SendCommand(handle, request, EncodeGroupWord(groups));
}

// Reads the ground or reference groups; the flags are written also when
// the read fails (then all 0).
bool GetGroups(HANDLE handle, uint8_t request, GroupFlags* groups) {
  if (RejectInvalidHandle(handle)) return false;
  if (groups == nullptr) return false;
  uint8_t byte;
  const bool read = ReadByte(handle, request, byte);
  *groups = DecodeGroupByte(byte);
  return read;
}

}  // namespace
}  // namespace tervola::config

using namespace tervola;

BOOL TERVOLA_CALL OM_SetMode(HANDLE handle, uint8_t mode) {
  if (config::RejectInvalidHandle(handle)) return FALSE;
  if (mode > config::kHighestMode) {
    link::SetLastErrorCode(link::ErrorCode::kInvalidMode);
    return FALSE;
  }
  const config::ModeSteps& steps = config::kModes[mode];
  if (steps.setup_request != 0 &&
      !link::SendCommand(handle, steps.setup_request, 0))
    return FALSE;
  return link::AsBool(
      link::SendCommand(handle, link::kRequestSelectMode, steps.mode_code));
}

BOOL TERVOLA_CALL OM_GetMode(HANDLE handle, uint8_t* mode) {
  if (config::RejectInvalidHandle(handle)) return FALSE;
  if (mode == nullptr) return FALSE;
  return link::AsBool(config::ReadByte(handle, link::kRequestReadMode, *mode));
}

BOOL TERVOLA_CALL OM_SetGround(HANDLE handle, GroupFlags groups) {
  return link::AsBool(
      config::SetGroups(handle, link::kRequestSetGround, groups));
}

BOOL TERVOLA_CALL OM_SetReference(HANDLE handle, GroupFlags groups) {
  return link::AsBool(
      config::SetGroups(handle, link::kRequestSetReference, groups));
}

BOOL TERVOLA_CALL OM_GetGround(HANDLE handle, GroupFlags* groups) {
  return link::AsBool(
      config::GetGroups(handle, link::kRequestReadGround, groups));
}

BOOL TERVOLA_CALL OM_GetReference(HANDLE handle, GroupFlags* groups) {
  return link::AsBool(
      config::GetGroups(handle, link::kRequestReadReference, groups));
}
