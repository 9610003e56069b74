/*
 * Helpers that reject the invalid handle, storing its error code, and read a single byte from the
 * device.
 */
#include "requests.h"

#include "error_register.h"
#include "platform.h"
#include "transport.h"

namespace tervola::config {

bool RejectInvalidHandle(HANDLE handle) {
  if (handle != platform::InvalidHandle()) return false;
  link::SetLastErrorCode(link::ErrorCode::kInvalidHandle);
  return true;
}

bool ReadByte(HANDLE handle, uint8_t request, uint8_t& byte) {
  // Cleared first, so the caller's byte is defined before the request runs.
  byte = 0;
  return link::SendVendorRequest(handle, request, 0, 0,
                                 link::Direction::kDeviceToHost, &byte, 1);
}

}  // namespace tervola::config
