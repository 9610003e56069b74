/*
 * Finds an amplifier by port or by serial number and reads its identifying texts. Both searches
 * open the members of the interface class one at a time, close those that do not match and stop at
 * the first match, which must then pass the hardware version check. The caller receives an open
 * handle and hands it back through CloseDevice.
 */
#include "link/discovery.h"

#include <cstring>

#include "link/error_register.h"
#include "link/transport.h"
#include "platform/platform.h"
#include "protocol/driver_interface.h"

namespace tervola::link {
namespace {

constexpr char kAcceptedHardwareVersion[] = "V2.0";
// OpenBySerial reads a member's serial number into a buffer this large.
constexpr uint32_t kSerialProbeSize = 20;

// Null and the invalid handle both count as not open. OpenBySerial tests them separately, because
// there null ends the search while the invalid handle just skips one member.
bool IsOpen(HANDLE handle) {
  return handle != nullptr && !platform::IsInvalidHandle(handle);
}

// The port that the driver reports for an open member, if it answers.
bool QueryPort(HANDLE handle, uint8_t& port) {
  uint8_t input = 0;
  uint8_t output = 0;
  if (platform::DeviceIoControl(handle, protocol::kIoctlPortQuery, &input, 1,
                                &output, 1,
                                nullptr) != platform::IoStatus::kCompleted)
    return false;
  port = output;
  return true;
}

// Admits a matched member only with hardware version "V2.0"; otherwise
// records code 16 and closes it.
HANDLE AdmitByHardwareVersion(HANDLE handle) {
  char version[protocol::kHardwareVersionLength + 1];
  // The comparison covers the four characters without the zero. A version that cannot be read is
  // refused in the same way as a wrong one.
  if (ReadHardwareVersion(handle, version) &&
      std::memcmp(version, kAcceptedHardwareVersion,
                  protocol::kHardwareVersionLength) == 0)
    return handle;
  SetLastErrorCode(ErrorCode::kHardwareVersion);
  platform::CloseHandle(handle);
  return nullptr;
}

}  // namespace

bool ReadHardwareVersion(HANDLE handle,
                         char (&out)[protocol::kHardwareVersionLength + 1]) {
  if (platform::IsInvalidHandle(handle)) return false;
  uint8_t text[protocol::kInfoTextSize];
  const bool ok = ReadInfoBlock(handle, text);
  protocol::ExtractInfoField(text, protocol::kHardwareVersionLineFeed,
                             protocol::kHardwareVersionSkip,
                             protocol::kHardwareVersionLength, out);
  return ok;
}

HANDLE OpenByPort(int32_t port) {
  HANDLE found = nullptr;
  // With port 2 wanted and members reporting 1, 2 and 2, the first is closed, the second kept and
  // the third never opened.
  for (uint32_t index = 0; index < kMaxInterfaceMembers && !found; ++index) {
    HANDLE handle = platform::OpenInterfaceClassMember(index);
    if (!IsOpen(handle)) continue;
    uint8_t member_port = 0;
    // The reported port is a single byte, so a `port` below 0 or above 255 matches no member.
    if (QueryPort(handle, member_port) && member_port == port)
      found = handle;
    else
      platform::CloseHandle(handle);
  }
  // The version is checked after the search has ended, so a match that is refused gives null even
  // if a later member would match too.
  return found ? AdmitByHardwareVersion(found) : nullptr;
}

HANDLE OpenBySerial(const char* serial) {
  if (serial == nullptr) return nullptr;
  HANDLE found = nullptr;
  for (uint32_t index = 0; index < kMaxInterfaceMembers && !found; ++index) {
    HANDLE handle = platform::OpenInterfaceClassMember(index);
    if (handle == nullptr) break;  // no further members
    if (platform::IsInvalidHandle(handle)) continue;
    char member_serial[kSerialProbeSize];
    if (ReadSerial(handle, member_serial, kSerialProbeSize) &&
        std::strcmp(serial, member_serial) == 0)
      found = handle;
    else
      platform::CloseHandle(handle);
  }
  return found ? AdmitByHardwareVersion(found) : nullptr;
}

bool ReadSerial(HANDLE handle, char* buffer, uint32_t size) {
  // ExtractInfoField is not told the size of the buffer, so this test has to ensure the room: 13
  // characters and a zero need 14 bytes.
  if (size < kSerialBufferSize || buffer == nullptr) return false;
  uint8_t text[protocol::kInfoTextSize];
  if (!ReadInfoBlock(handle, text)) return false;
  protocol::ExtractInfoField(text, protocol::kSerialLineFeed,
                             protocol::kSerialSkip, protocol::kSerialLength,
                             buffer);
  return true;
}

bool CloseDevice(HANDLE* handle) {
  if (handle == nullptr) return false;
  const bool closed = platform::CloseHandle(*handle);
  *handle = nullptr;
  // The caller's handle is null by now whether or not the close worked, so a failed close cannot
  // be retried through the same variable.
  return closed;
}

}  // namespace tervola::link
