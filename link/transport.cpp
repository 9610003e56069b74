#include "transport.h"

#include <cstring>
#include <memory>
#include <new>

#include "driver_interface.h"
#include "platform.h"
#include "vendor_requests.h"

namespace tervola::link {

bool SendVendorRequest(HANDLE handle, uint8_t request, uint16_t value,
                       uint16_t index, Direction direction, void* payload,
                       uint16_t length) {
  if (handle == platform::InvalidHandle()) return false;
  if (payload == nullptr && length != 0) return false;
  const uint32_t size = kHeaderSize + length;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]());
  if (!block) return false;
  if (direction == Direction::kHostToDevice && length != 0)
    std::memcpy(block.get() + kHeaderSize, payload, length);
  EncodeVendorRequestHeader(block.get(), request, value, index, direction,
                            length);
  const bool ok =
      platform::DeviceIoControl(handle, kIoctlVendorRequest, block.get(), size,
                                block.get(), size,
                                nullptr) == platform::IoStatus::kCompleted;
  if (direction == Direction::kDeviceToHost && length != 0) {
    // After a failed call the driver's answer is not trusted: zeros.
    if (!ok) std::memset(block.get() + kHeaderSize, 0, length);
    std::memcpy(payload, block.get() + kHeaderSize, length);
  }
  return ok;
}

bool SendCommand(HANDLE handle, uint8_t request, uint16_t value) {
  return SendVendorRequest(handle, request, value, 0, Direction::kHostToDevice,
                           nullptr, 0);
}

bool ReadInfoBlock(HANDLE handle, uint8_t* buffer) {
  if (handle == platform::InvalidHandle()) return false;
  return SendVendorRequest(handle, kRequestReadInfoText, 0, 0,
                           Direction::kDeviceToHost, buffer, kInfoTextSize);
}

}  // namespace tervola::link
