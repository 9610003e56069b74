// The host instance's own services beyond the door (platform.h): its event
// objects and its last-error code, of which the Windows-style calls of the
// public header are made (api/host_exports.cpp). Host build only.
#pragma once

#include "tervola.h"

namespace tervola::platform::host {

// A new unnamed event, a door handle; null when none can be made.
HANDLE CreateEvent(bool manual_reset, bool signalled);
// Sets or resets an event; false for a handle that is no event.
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);
// The reason for the calling thread's last failure (GetLastError).
DWORD LastErrorCode();
void SetLastErrorCode(DWORD code);

}  // namespace tervola::platform::host
