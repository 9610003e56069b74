// The one door to the operating system.
//
// The core of the library (link/, acquisition/, config/, filters/,
// procedures/) reaches devices and operating system services only through
// the functions declared here.
//
// The door's portable part (door.cpp) owns the handle table, routes every
// device handle to the backend that opened it (backend.h: the Windows
// driver, the virtual amplifier, a test's device, or the null backend), and
// tells the observers (observer.h, such as the protocol trace) about every
// request. The operating system's own services (events, waits, the registry,
// the system directory, the environment, the clock) come from one instance
// per system, chosen at build time:
//   platform/win32/  Windows, with the kernel driver as native backend;
//   platform/host/   POSIX, where events are door handles too and the
//                    registry and system directory are read from the
//                    environment.
//
// Every function here reports failure by its result; none throws, except
// that an exception of a backend or observer passes through to the caller
// (the C interface stops it). None takes a lock that a caller could hold
// across a call. "Blocks" below means the calling thread waits; everything
// not marked so returns promptly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_status.h"
#include "tervola.h"

namespace tervola::platform {

// The value that a failed device open yields and that most exports reject.
inline bool IsInvalidHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE;
}

// Opens member `index` of the amplifiers that the active backends serve,
// one backend after the other (backend.h; on Windows, by default, the
// driver's device interface class
// {E9ED148D-DB6E-4ED4-B738-71AFF3854920}), exclusively and for overlapped
// I/O. Result: null when there is no such member; INVALID_HANDLE_VALUE when
// the member exists but cannot be opened (for example because another
// handle holds it); otherwise the device handle. Blocks for the enumeration
// and the open.
HANDLE OpenInterfaceClassMember(uint32_t index);

enum class MemberState { kAbsent, kHeld, kFree };

// Whether member `index` exists and whether it could be opened now, learnt
// by opening it and letting it go at once (no observer hears of it; the
// device sees only the open and the close). Unless kAbsent, `backend` gets
// the name of the backend it belongs to (Backend::Name). Blocks like
// OpenInterfaceClassMember.
MemberState ProbeInterfaceClassMember(uint32_t index, const char** backend);

// The name of the backend that opened device handle `handle` ("usb",
// "virtual", "driver", or a test's); null for a handle that no open of the
// door returned, or that is closed. The names live as long as the process.
const char* BackendNameOf(HANDLE handle);

// The names of the backends that serve members now, in the order their
// members are numbered; empty when none does (the host build with no
// backend configured).
std::vector<const char*> ActiveBackendNames();

// Issues I/O control `code` on a device handle. Without `overlapped` it
// blocks until the driver has completed the request and returns kCompleted
// or kFailed; the count of bytes returned is not reported, since nothing in
// the library uses it. With `overlapped` (its hEvent set) the request may
// stay in flight: `input` and `output` then belong to the driver until the
// record completes (IsIoComplete), which also signals the event.
IoStatus DeviceIoControl(HANDLE device, uint32_t code, const void* input,
                         uint32_t input_size, void* output,
                         uint32_t output_size, OVERLAPPED* overlapped);

// True once the overlapped request using `overlapped` has completed (or was
// never in flight). Pairs with the driver's writes into the buffer.
bool IsIoComplete(const OVERLAPPED* overlapped);

// True once the overlapped request has completed with a success status (a
// short transfer included); false while it is in flight and after it ended
// in an error, a cancel or a pipe reset.
bool IoSucceeded(const OVERLAPPED* overlapped);

// Asks the driver to end the overlapped request using `overlapped` early.
// The request still completes (as aborted); wait for that before freeing.
bool CancelIo(HANDLE device, OVERLAPPED* overlapped);

// Closes a device or event handle. Returns the operating system's result;
// a stale or foreign handle gives false and changes nothing. A device's
// close blocks until the device has ended its pending requests (each
// completed into its record, as cancelled); until then the handle still
// names it, and a second close of it gives false.
bool CloseHandle(HANDLE handle);

// A new unnamed auto-reset event, initially not signalled, or null.
HANDLE CreateAutoResetEvent();

enum class WaitResult { kSignalled, kTimedOut, kFailed };

// Waits until `event` is signalled or `timeout_ms` (on the active backend's
// time scale) has passed. Blocks.
WaitResult WaitForEvent(HANDLE event, uint32_t timeout_ms);

// Blocks for `ms` milliseconds on the active backend's time scale.
void Sleep(uint32_t ms);

// The 32-bit value `value` under HKEY_LOCAL_MACHINE\`key`, present only when
// the key opens for reading and the value is a REG_DWORD. The host build
// reads it from the environment (see host_services.cpp).
std::optional<uint32_t> ReadMachineDword(const char* key, const char* value);

// The directory that holds the filter table files: the Windows system
// directory, or on the host build a documented choice (host_services.cpp).
std::optional<std::string> SystemDirectory();

// The separator between a directory and a file name in a path.
char PathSeparator();

// The value of environment variable `name`, read at the time of the call.
std::optional<std::string> EnvironmentVariable(const char* name);

// A number as a setting writes it: decimal digits, or 0x and hex digits; no
// sign, no blanks, no octal. Nothing for any other text, and for a value
// beyond 64 bits.
std::optional<uint64_t> ParseSettingNumber(std::string_view text);

// Microseconds on a monotonic clock, for timestamps.
uint64_t MonotonicMicroseconds();

// A file that a setting names (a filter table, the trace file), opened so
// that no special file can hang the library or exhaust its memory: the open
// never blocks (a FIFO opens at once and is then refused), the opened file
// must be a regular file (checked on the open file, not on its name), and it
// may hold at most `max_size` bytes. For appending it never follows a
// symbolic link and never truncates: it creates the file, or opens an
// existing regular file to read and append to. The file is closed when the
// object goes.
class SettingFile {
 public:
  enum class Access {
    kRead,    // an existing file, read only (a link to one is followed)
    kAppend,  // a new file, or an existing one to read and append to
  };

  // is_open() tells whether the file could be opened under those rules.
  SettingFile(const std::string& path, Access access, uint64_t max_size);
  ~SettingFile();
  SettingFile(const SettingFile&) = delete;
  SettingFile& operator=(const SettingFile&) = delete;

  bool is_open() const { return native_ != kClosed; }
  // The file's size: when it was opened, plus what Append added since.
  uint64_t size() const { return size_; }
  // Reads up to `count` bytes from `offset` into `buffer`. The count read:
  // less at the end of the file, 0 past it or after an error.
  size_t ReadAt(uint64_t offset, void* buffer, size_t count);
  // Writes `count` bytes at the end of the file. False when the file would
  // grow beyond its size limit (nothing is written) or a write fails.
  bool Append(const void* data, size_t count);

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t native_ = kClosed;  // a descriptor, or a Windows file handle
  uint64_t size_ = 0;
  uint64_t max_size_ = 0;
};

}  // namespace tervola::platform
