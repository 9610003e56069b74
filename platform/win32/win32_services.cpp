// The Win32 instance of the platform layer: the real Windows services
// (events, waits, registry, system directory, environment, clock). Devices
// come from the registered backends when one is active (the virtual
// amplifier, while TERVOLA_VIRTUAL is set), else from the kernel driver
// (driver_backend.cpp). The library's sleeps and waits run at the active
// backend's time scale. Events are always Windows events.
#include <windows.h>

#include <algorithm>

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

SettingFile::SettingFile(const std::string& path, Access access,
                         uint64_t max_size)
    : max_size_(max_size) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (access == Access::kRead) {
    file = CreateFileA(path.c_str(), GENERIC_READ, kShare | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    // FILE_APPEND_DATA without GENERIC_WRITE: every write goes to the end.
    // A link is opened as itself, and refused below.
    constexpr DWORD kAccess = GENERIC_READ | FILE_APPEND_DATA;
    constexpr DWORD kFlags =
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    file = CreateFileA(path.c_str(), kAccess, FILE_SHARE_READ, nullptr,
                       CREATE_NEW, kFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
      file = CreateFileA(path.c_str(), kAccess, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, kFlags, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION information{};
  LARGE_INTEGER size{};
  constexpr DWORD kNotRegular =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & kNotRegular) != 0 ||
      !GetFileSizeEx(file, &size) ||
      static_cast<uint64_t>(size.QuadPart) > max_size) {
    ::CloseHandle(file);
    return;
  }
  native_ = reinterpret_cast<intptr_t>(file);
  size_ = static_cast<uint64_t>(size.QuadPart);
}

SettingFile::~SettingFile() {
  if (is_open()) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

size_t SettingFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (!is_open()) return 0;
  size_t done = 0;
  while (done < count) {
    // A synchronous handle reads at the offset that the record names.
    const uint64_t at = offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD piece = static_cast<DWORD>(
        std::min<size_t>(count - done, 1u << 30));  // DWORD-sized pieces
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(native_),
                  static_cast<char*>(buffer) + done, piece, &n, &position) ||
        n == 0)
      break;
    done += n;
  }
  return done;
}

bool SettingFile::Append(const void* data, size_t count) {
  if (!is_open() || count > max_size_ - size_) return false;
  size_t done = 0;
  while (done < count) {
    const DWORD piece =
        static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(native_),
                   static_cast<const char*>(data) + done, piece, &n, nullptr) ||
        n == 0)
      return false;
    done += n;
    size_ += n;
  }
  return true;
}

}  // namespace tervola::platform
