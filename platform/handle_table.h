// Handles for objects that the platform layer itself implements (devices of
// a DeviceProvider, and on the host build also events). Handle values are
// never reused, so a stale handle finds nothing instead of another object.
#pragma once

#include <memory>

#include "device_provider.h"

namespace tervola::platform {

// Registers `object` and returns its new handle.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object a handle names, or null for a handle that is not ours.
std::shared_ptr<HandleObject> FindHandle(HANDLE handle);
// Unregisters a handle and returns what it named (null if nothing).
std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle);

// The active provider's time scale applied to a duration in milliseconds.
uint32_t ScaledMilliseconds(uint32_t ms);

}  // namespace tervola::platform
