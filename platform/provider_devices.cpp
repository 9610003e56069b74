/*
 * Links the active provider's devices to the handle table: an opened device is stored under a
 * handle, found again by that handle, and then sent its I/O controls.
 */
#include "provider_devices.h"

#include "handle_table.h"

namespace tervola::platform {

HANDLE OpenProviderMember(uint32_t index) {
  std::shared_ptr<Device> device;
  switch (ActiveDeviceProvider()->OpenMember(index, device)) {
    case DeviceProvider::OpenOutcome::kNoMember:
      return nullptr;
    // Kept distinct from the null of a missing member, so a caller can tell the two apart.
    case DeviceProvider::OpenOutcome::kOpenFailed:
      return InvalidHandle();
    case DeviceProvider::OpenOutcome::kOpened:
      break;
  }
  return InsertHandle(std::move(device));
}

std::shared_ptr<Device> FindProviderDevice(HANDLE handle) {
  return std::dynamic_pointer_cast<Device>(FindHandle(handle));
}

IoStatus ProviderIoControl(Device& device, uint32_t code, const void* input,
                           uint32_t input_size, void* output,
                           uint32_t output_size, OVERLAPPED* overlapped) {
  // Marked pending before the request is issued, since a store made afterwards could overwrite the
  // status of a request that had already completed.
  if (overlapped) {
    overlapped->InternalHigh = 0;
    __atomic_store_n(&overlapped->Internal, ULONG_PTR{STATUS_PENDING},
                     __ATOMIC_RELEASE);
  }
  IoStatus status = device.IoControl(code, input, input_size, output,
                                     output_size, overlapped);
  // For other results the record keeps whatever status it holds after the call.
  if (status == IoStatus::kFailed && overlapped)
    __atomic_store_n(&overlapped->Internal, ULONG_PTR{kStatusDeviceError},
                     __ATOMIC_RELEASE);
  return status;
}

}  // namespace tervola::platform
