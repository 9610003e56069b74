// The door's handle table and the pieces of the door that the operating
// system instances (host/, win32/) use. Private to platform/.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/backend.h"

namespace tervola::platform {

// Registers `object` under a new handle of the door's own. Handle values
// are never reused, so a stale handle finds nothing instead of another
// object.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object a handle names, or null for a handle that is not the door's.
std::shared_ptr<HandleObject> FindHandle(HANDLE handle);

// A duration in milliseconds on the active backend's time scale.
uint32_t ScaledMilliseconds(uint32_t ms);

// What each operating system instance supplies to the door.
namespace os {
// The backend that serves members when no registered backend is active:
// the kernel driver on Windows, the null backend elsewhere.
Backend& NativeBackend();
// A device for a handle that the door did not open (an application's own
// handle to the driver), or null where there is none.
std::shared_ptr<BackendDevice> ForeignDevice(HANDLE handle);
// Closes a handle that is not the door's (a Windows event, say).
bool CloseForeignHandle(HANDLE handle);
// Signals an event handle of CreateAutoResetEvent or of the application.
void SignalEvent(HANDLE event);
// Records the reason for the calling thread's last failure (GetLastError).
void SetLastErrorCode(DWORD code);
}  // namespace os

}  // namespace tervola::platform
