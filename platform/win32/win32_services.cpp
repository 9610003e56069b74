// The Win32 instance of the platform layer: the real Windows services
// (events, waits, registry, system directory, environment, clock). Devices
// come from the registered backends when one is active (the virtual
// amplifier, while TERVOLA_VIRTUAL is set), else from the kernel driver
// (driver_backend.cpp). The library's sleeps and waits run at the active
// backend's time scale. Events are always Windows events.
#include <windows.h>

#include "platform/handle_table.h"
#include "platform/platform.h"

namespace tervola::platform {
namespace {

// CompleteOverlapped stores the record's status words as pointer-sized
// values, which the system reads as its own.
static_assert(sizeof(ULONG_PTR) == sizeof(void*));

constexpr DWORD kPathBufferSize = MAX_PATH;

}  // namespace

namespace os {

bool CloseForeignHandle(HANDLE handle) {
  return ::CloseHandle(handle) != FALSE;
}

void SignalEvent(HANDLE event) { SetEvent(event); }

void SetLastErrorCode(DWORD code) { SetLastError(code); }

}  // namespace os

HANDLE CreateAutoResetEvent() {
  return CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

WaitResult WaitForEvent(HANDLE event, uint32_t timeout_ms) {
  switch (WaitForSingleObject(event, ScaledMilliseconds(timeout_ms))) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
}

void Sleep(uint32_t ms) { ::Sleep(ScaledMilliseconds(ms)); }

// The registry view and the system directory are those of the DLL's own
// architecture: a 32-bit DLL on 64-bit Windows reads the 32-bit view and
// SysWOW64, a 64-bit DLL the 64-bit view and System32.
std::optional<uint32_t> ReadMachineDword(const char* key, const char* value) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) !=
      ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  const LSTATUS status = RegQueryValueExA(
      opened, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return static_cast<uint32_t>(data);
}

std::optional<std::string> SystemDirectory() {
  char directory[kPathBufferSize];
  const UINT length = GetSystemDirectoryA(directory, sizeof directory);
  if (length == 0 || length >= sizeof directory) return std::nullopt;
  return std::string(directory, length);
}

char PathSeparator() { return '\\'; }

std::optional<std::string> EnvironmentVariable(const char* name) {
  std::string value;
  DWORD room = 0;
  // The variable may change between the calls: repeat until it fits.
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableA(name, room == 0 ? nullptr : value.data(), room);
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < room) {
      value.resize(length);
      return value;
    }
    room = length;
    value.assign(room, '\0');
  }
}

uint64_t MonotonicMicroseconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  const uint64_t ticks = static_cast<uint64_t>(count.QuadPart);
  const uint64_t per_second = static_cast<uint64_t>(frequency.QuadPart);
  return ticks / per_second * 1000000u +
         ticks % per_second * 1000000u / per_second;
}

}  // namespace tervola::platform
