#include "discovery.h"

#include <cstring>

#include "driver_interface.h"
#include "error_register.h"
#include "platform.h"

namespace tervola::link {
namespace {

constexpr char kAcceptedHardwareVersion[] = "V2.0";
// OM_OpenDeviceEx reads a member's serial number into a buffer this large.
constexpr uint32_t kSerialProbeSize = 20;

bool IsOpen(HANDLE handle) {
  return handle != nullptr && handle != platform::InvalidHandle();
}

// The port that the driver reports for an open member, if it answers.
bool QueryPort(HANDLE handle, uint8_t& port) {
  uint8_t input = 0;
  uint8_t output = 0;
  if (platform::DeviceIoControl(handle, kIoctlPortQuery, &input, 1, &output, 1,
                                nullptr) != platform::IoStatus::kCompleted)
    return false;
  port = output;
  return true;
}

// Admits a matched member only with hardware version "V2.0"; otherwise
// records code 16 and closes it.
HANDLE AdmitByHardwareVersion(HANDLE handle) {
  char version[kHardwareVersionLength + 1];
  if (ReadHardwareVersion(handle, version) &&
      std::memcmp(version, kAcceptedHardwareVersion, kHardwareVersionLength) ==
          0)
    return handle;
  SetLastErrorCode(ErrorCode::kHardwareVersion);
  platform::CloseHandle(handle);
  return nullptr;
}

}  // namespace

HANDLE OpenInterfaceMember(uint32_t index) {
  return platform::OpenInterfaceClassMember(index);
}

void ExtractInfoField(const uint8_t (&text)[kInfoTextSize], int line_feed,
                      size_t skip, size_t length, char* out) {
  size_t anchor = 0;
  int seen = 0;
  for (size_t i = 0; i < kInfoTextSize; ++i) {
    if (text[i] == '\n' && ++seen == line_feed) {
      anchor = i;
      break;
    }
  }
  for (size_t k = 0; k < length; ++k) {
    size_t at = anchor + skip + k;
    out[k] = at < kInfoTextSize ? static_cast<char>(text[at]) : '\0';
  }
  out[length] = '\0';
}

bool ReadHardwareVersion(HANDLE handle,
                         char (&out)[kHardwareVersionLength + 1]) {
  if (handle == platform::InvalidHandle()) return false;
  uint8_t text[kInfoTextSize];
  const bool ok = ReadInfoBlock(handle, text);
  ExtractInfoField(text, 1, 2, kHardwareVersionLength, out);
  return ok;
}

}  // namespace tervola::link

using namespace tervola;
using namespace tervola::link;

float TERVOLA_CALL OM_GetDriverVersion(void) { return 2.0f; }

HANDLE TERVOLA_CALL OM_OpenDevice(int32_t port) {
  HANDLE found = nullptr;
  for (uint32_t index = 0; index < kMaxInterfaceMembers && !found; ++index) {
    HANDLE handle = OpenInterfaceMember(index);
    if (!IsOpen(handle)) continue;
    uint8_t member_port = 0;
    if (QueryPort(handle, member_port) && member_port == port)
      found = handle;
    else
      platform::CloseHandle(handle);
  }
  return found ? AdmitByHardwareVersion(found) : nullptr;
}

HANDLE TERVOLA_CALL OM_OpenDeviceEx(const char* serial) {
  if (serial == nullptr) return nullptr;
  HANDLE found = nullptr;
  for (uint32_t index = 0; index < kMaxInterfaceMembers && !found; ++index) {
    HANDLE handle = OpenInterfaceMember(index);
    if (handle == nullptr) break;  // no further members
    if (handle == platform::InvalidHandle()) continue;
    char member_serial[kSerialProbeSize];
    if (OM_GetSerial(handle, member_serial, kSerialProbeSize) &&
        std::strcmp(serial, member_serial) == 0)
      found = handle;
    else
      platform::CloseHandle(handle);
  }
  return found ? AdmitByHardwareVersion(found) : nullptr;
}

BOOL TERVOLA_CALL OM_GetSerial(HANDLE handle, char* buffer, uint32_t size) {
  if (handle == platform::InvalidHandle() || size < kSerialBufferSize ||
      buffer == nullptr)
    return FALSE;
  uint8_t text[kInfoTextSize];
  if (!ReadInfoBlock(handle, text)) return FALSE;
  ExtractInfoField(text, 2, 5, kSerialLength, buffer);
  return TRUE;
}

BOOL TERVOLA_CALL OM_CloseDevice(HANDLE* handle) {
  if (handle == nullptr) return FALSE;
  const bool closed = platform::CloseHandle(*handle);
  *handle = nullptr;
  return AsBool(closed);
}
