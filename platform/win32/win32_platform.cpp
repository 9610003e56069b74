// The Win32 instance of the platform layer: the real Windows services.
//
// Devices are members of the amplifier driver's interface class, found with
// the Setup API and opened as files for overlapped I/O. When the
// environment variable TERVOLA_VIRTUAL is set to a non-empty text (the
// virtual amplifier's settings, for example "amplifiers=1"), every device
// opened from then on comes from the active DeviceProvider instead, and the
// library's sleeps and waits run at that provider's time scale. Provider
// devices live in the platform's handle table; each call on a handle goes to
// whichever side issued it. Events are always Windows events.

// windows.h comes first: setupapi.h builds on its types.
// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <atomic>
#include <memory>
#include <new>

#include "../handle_table.h"
#include "../provider_devices.h"
#include "trace.h"

namespace tervola::platform {
namespace {

// {E9ED148D-DB6E-4ED4-B738-71AFF3854920}
constexpr GUID kInterfaceClass = {
    0xE9ED148D,
    0xDB6E,
    0x4ED4,
    {0xB7, 0x38, 0x71, 0xAF, 0xF3, 0x85, 0x49, 0x20}};

// The record sizes that the Setup API of 32-bit Windows expects.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5);
static_assert(sizeof(SP_DEVINFO_DATA) == 28);
// CompleteOverlapped stores the record's status words as LONGs.
static_assert(sizeof(ULONG_PTR) == sizeof(LONG));

constexpr DWORD kPathBufferSize = MAX_PATH;

bool VirtualAmplifierOn() {
  auto settings = EnvironmentVariable("TERVOLA_VIRTUAL");
  return settings && !settings->empty();
}

// Durations of the library's sleeps and waits: real time unless the virtual
// amplifier is on.
DWORD LibraryMilliseconds(uint32_t ms) {
  return VirtualAmplifierOn() ? ScaledMilliseconds(ms) : ms;
}

// Opens the device path of member `index` of the list; null when there is no
// such member or its path cannot be obtained.
HANDLE OpenListMember(HDEVINFO list, uint32_t index) {
  SP_DEVICE_INTERFACE_DATA interface_data{};
  interface_data.cbSize = sizeof interface_data;
  if (!SetupDiEnumDeviceInterfaces(list, nullptr, &kInterfaceClass, index,
                                   &interface_data))
    return nullptr;

  DWORD detail_size = 0;
  SetupDiGetDeviceInterfaceDetailA(list, &interface_data, nullptr, 0,
                                   &detail_size, nullptr);
  if (detail_size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return nullptr;
  // DWORD elements keep the record's size field aligned.
  std::unique_ptr<DWORD[]> storage(new (
      std::nothrow) DWORD[(detail_size + sizeof(DWORD) - 1) / sizeof(DWORD)]);
  if (!storage) return nullptr;
  auto* detail =
      reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.get());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  SP_DEVINFO_DATA device_data{};
  device_data.cbSize = sizeof device_data;
  if (!SetupDiGetDeviceInterfaceDetailA(list, &interface_data, detail,
                                        detail_size, nullptr, &device_data))
    return nullptr;

  return CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, 0,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Opens member `index` of the interface class, or of the active provider.
HANDLE OpenMember(uint32_t index) {
  if (VirtualAmplifierOn()) return OpenProviderMember(index);
  HDEVINFO list = SetupDiGetClassDevsA(&kInterfaceClass, nullptr, nullptr,
                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE device = OpenListMember(list, index);
  SetupDiDestroyDeviceInfoList(list);
  return device;
}

// Issues an I/O control to a provider device or to the driver.
// A synchronous request to the real driver. The handle is opened for
// overlapped I/O, where a call without a record may report a request as
// done that the driver still holds; so the request goes with a record of its
// own and is waited out before the caller gets its buffers back.
IoStatus IssueAndWait(HANDLE device, uint32_t code, const void* input,
                      uint32_t input_size, void* output, uint32_t output_size) {
  OVERLAPPED own{};
  own.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (own.hEvent == nullptr) return IoStatus::kFailed;
  DWORD returned = 0;
  BOOL done =
      ::DeviceIoControl(device, code, const_cast<void*>(input), input_size,
                        output, output_size, &returned, &own);
  if (!done && GetLastError() == ERROR_IO_PENDING)
    done = GetOverlappedResult(device, &own, &returned, TRUE);
  ::CloseHandle(own.hEvent);
  return done ? IoStatus::kCompleted : IoStatus::kFailed;
}

IoStatus IssueIoControl(HANDLE device, uint32_t code, const void* input,
                        uint32_t input_size, void* output, uint32_t output_size,
                        OVERLAPPED* overlapped) {
  if (auto target = FindProviderDevice(device)) {
    IoStatus status = ProviderIoControl(*target, code, input, input_size,
                                        output, output_size, overlapped);
    if (status == IoStatus::kFailed) SetLastError(ERROR_GEN_FAILURE);
    return status;
  }
  if (overlapped == nullptr)
    return IssueAndWait(device, code, input, input_size, output, output_size);
  if (::DeviceIoControl(device, code, const_cast<void*>(input), input_size,
                        output, output_size, nullptr, overlapped))
    return IoStatus::kCompleted;
  return GetLastError() == ERROR_IO_PENDING ? IoStatus::kPending
                                            : IoStatus::kFailed;
}

}  // namespace

HANDLE OpenInterfaceClassMember(uint32_t index) {
  HANDLE handle = OpenMember(index);
  trace::DeviceOpened(handle, index);
  return handle;
}

IoStatus DeviceIoControl(HANDLE device, uint32_t code, const void* input,
                         uint32_t input_size, void* output,
                         uint32_t output_size, OVERLAPPED* overlapped) {
  const trace::Call call = trace::IoControlIssued(
      device, code, input, input_size, output, output_size, overlapped);
  const IoStatus status = IssueIoControl(device, code, input, input_size,
                                         output, output_size, overlapped);
  trace::IoControlReturned(call, output, output_size, status);
  return status;
}

bool IsIoComplete(const OVERLAPPED* overlapped) {
  const bool complete = HasOverlappedIoCompleted(overlapped);
  // The buffer's content is read only after the completed status.
  std::atomic_thread_fence(std::memory_order_acquire);
  return complete;
}

bool CancelIo(HANDLE device, OVERLAPPED* overlapped) {
  if (auto target = FindProviderDevice(device))
    return target->Cancel(overlapped);
  return CancelIoEx(device, overlapped) != FALSE;
}

void CompleteOverlapped(OVERLAPPED* overlapped, uint32_t status,
                        uint32_t bytes) {
  trace::OverlappedCompleted(overlapped, status, bytes);
  // Read the event first: once Internal is stored the owner may release the
  // record.
  HANDLE event = overlapped->hEvent;
  InterlockedExchange(
      reinterpret_cast<volatile LONG*>(&overlapped->InternalHigh),
      static_cast<LONG>(bytes));
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&overlapped->Internal),
                      static_cast<LONG>(status));
  if (event != nullptr) SetEvent(event);
}

bool CloseHandle(HANDLE handle) {
  auto object = RemoveHandle(handle);
  const bool closed = object ? object->Close() : ::CloseHandle(handle) != FALSE;
  trace::HandleClosed(handle);
  return closed;
}

HANDLE CreateAutoResetEvent() {
  return CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

WaitResult WaitForEvent(HANDLE event, uint32_t timeout_ms) {
  switch (WaitForSingleObject(event, LibraryMilliseconds(timeout_ms))) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
}

void Sleep(uint32_t ms) { ::Sleep(LibraryMilliseconds(ms)); }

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
