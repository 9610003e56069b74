// The Windows-style calls that the public header offers on the host build,
// under the library's own names (tervola_<name>; the header maps the
// Windows names onto them). They are made of the door and of the host's
// own services (platform/host/host_services.h).
#include <cstdint>

#include "platform/host/host_services.h"
#include "platform/io_status.h"
#include "platform/platform.h"

using namespace tervola::platform;

extern "C" {

HANDLE tervola_CreateEventA(void* security_attributes, BOOL manual_reset,
                            BOOL initial_state, const char* name) {
  if (security_attributes != nullptr || name != nullptr) {
    host::SetLastErrorCode(ERROR_GEN_FAILURE);
    return nullptr;
  }
  return host::CreateEvent(manual_reset != 0, initial_state != 0);
}

BOOL tervola_SetEvent(HANDLE event) {
  return host::SetEvent(event) ? TRUE : FALSE;
}

BOOL tervola_ResetEvent(HANDLE event) {
  return host::ResetEvent(event) ? TRUE : FALSE;
}

DWORD tervola_WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  switch (WaitForEvent(object, milliseconds)) {
    case WaitResult::kSignalled:
      return WAIT_OBJECT_0;
    case WaitResult::kTimedOut:
      return WAIT_TIMEOUT;
    case WaitResult::kFailed:
      break;
  }
  host::SetLastErrorCode(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

BOOL tervola_CloseHandle(HANDLE object) {
  return tervola::platform::CloseHandle(object) ? TRUE : FALSE;
}

// Like the system call, it looks at the record and waits on its event only,
// whatever became of the device handle: a handle closed by another thread
// still completes its reads (as cancelled) into their records, and their
// callers must not free them before.
BOOL tervola_GetOverlappedResult(HANDLE /*device*/, LPOVERLAPPED overlapped,
                                 DWORD* bytes_transferred, BOOL wait) {
  if (overlapped == nullptr) {
    host::SetLastErrorCode(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  while (!IsIoComplete(overlapped)) {
    if (!wait) {
      host::SetLastErrorCode(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // The completion stores Internal before it signals the event, so after
    // the event the loop test sees the final status.
    if (WaitForEvent(overlapped->hEvent, INFINITE) == WaitResult::kFailed) {
      host::SetLastErrorCode(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  if (bytes_transferred)
    *bytes_transferred = static_cast<DWORD>(overlapped->InternalHigh);
  ULONG_PTR status = __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
  if (status == 0) return TRUE;
  host::SetLastErrorCode(status == kStatusCancelled ? ERROR_OPERATION_ABORTED
                                                    : ERROR_GEN_FAILURE);
  return FALSE;
}

BOOL tervola_CancelIoEx(HANDLE device, LPOVERLAPPED overlapped) {
  return tervola::platform::CancelIo(device, overlapped) ? TRUE : FALSE;
}

DWORD tervola_GetLastError(void) { return host::LastErrorCode(); }

void tervola_Sleep(DWORD milliseconds) {
  tervola::platform::Sleep(milliseconds);
}

UINT tervola_GetSystemDirectoryA(char* buffer, UINT size) {
  const auto folder = SystemDirectory();
  if (!folder || folder->size() >= UINT32_MAX) return 0;
  const auto length = static_cast<UINT>(folder->size());
  if (buffer == nullptr || size <= length) return length + 1;
  folder->copy(buffer, length);
  buffer[length] = '\0';
  return length;
}

}  // extern "C"
