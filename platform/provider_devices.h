// Device handles served by the active DeviceProvider: the part of the
// platform layer that the host and the Win32 instances share.
#pragma once

#include <cstdint>
#include <memory>

#include "device_provider.h"

namespace tervola::platform {

// Opens member `index` of the active provider, with the results of
// OpenInterfaceClassMember (platform.h).
HANDLE OpenProviderMember(uint32_t index);

// The provider device a handle names, or null for any other handle.
std::shared_ptr<Device> FindProviderDevice(HANDLE handle);

// Issues an I/O control to a provider device. An overlapped record reads
// STATUS_PENDING while the request is in flight and an error status after
// an immediate failure, as the Windows I/O manager leaves it.
IoStatus ProviderIoControl(Device& device, uint32_t code, const void* input,
                           uint32_t input_size, void* output,
                           uint32_t output_size, OVERLAPPED* overlapped);

}  // namespace tervola::platform
