/*
 * Carries vendor requests to the driver, each as one block with a header followed by the payload.
 * SendVendorRequest builds the block, makes the call and copies an answer back; SendCommand and
 * ReadInfoBlock are fixed forms of it, one without payload and one that fetches the information
 * text.
 */
#include "link/transport.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "protocol/info_text.h"
#include "protocol/vendor_requests.h"

namespace tervola::link {

bool SendVendorRequest(HANDLE handle, uint8_t request, uint16_t value,
                       uint16_t index, protocol::Direction direction,
                       void* payload, uint16_t length) {
  if (platform::IsInvalidHandle(handle)) return false;
  if (payload == nullptr && length != 0) return false;
  // With the 38-byte header, a coefficient set of 144 bytes makes a block of 182.
  const uint32_t size = protocol::kHeaderSize + length;
  // The trailing parentheses zero the block, so an answer shorter than `length` is followed by
  // zeros and not by stale memory.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]());
  if (!block) return false;
  if (direction == protocol::Direction::kHostToDevice && length != 0)
    std::memcpy(block.get() + protocol::kHeaderSize, payload, length);
  EncodeVendorRequestHeader(block.get(), request, value, index, direction,
                            length);
  const bool ok =
      platform::DeviceIoControl(handle, protocol::kIoctlVendorRequest,
                                block.get(), size, block.get(), size,
                                nullptr) == platform::IoStatus::kCompleted;
  // Runs after a failed call too, so the caller's buffer is overwritten once the driver has been
  // asked; the earlier refusals leave it untouched.
  if (direction == protocol::Direction::kDeviceToHost && length != 0) {
    // After a failed call the driver's answer is not trusted: zeros.
    if (!ok) std::memset(block.get() + protocol::kHeaderSize, 0, length);
    std::memcpy(payload, block.get() + protocol::kHeaderSize, length);
  }
  return ok;
}

bool SendCommand(HANDLE handle, uint8_t request, uint16_t value) {
  return SendVendorRequest(handle, request, value, 0,
                           protocol::Direction::kHostToDevice, nullptr, 0);
}

// `buffer` must have room for kInfoTextSize bytes, as no size is passed in.
bool ReadInfoBlock(HANDLE handle, uint8_t* buffer) {
  if (platform::IsInvalidHandle(handle)) return false;
  return SendVendorRequest(handle, protocol::kRequestReadInfoText, 0, 0,
                           protocol::Direction::kDeviceToHost, buffer,
                           protocol::kInfoTextSize);
}

}  // namespace tervola::link
