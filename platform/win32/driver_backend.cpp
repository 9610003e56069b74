// The native backend of the Windows build: the amplifier's kernel driver.
//
// Members are the devices of the driver's interface class, found with the
// Setup API and opened as files for overlapped I/O. Their handles are the
// kernel's own, so an application can hand them to the system's
// GetOverlappedResult and CancelIoEx as well.

// windows.h comes first: setupapi.h builds on its types.
// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <memory>
#include <new>

#include "platform/handle_table.h"

namespace tervola::platform {
namespace {

// {E9ED148D-DB6E-4ED4-B738-71AFF3854920}
constexpr GUID kInterfaceClass = {
    0xE9ED148D,
    0xDB6E,
    0x4ED4,
    {0xB7, 0x38, 0x71, 0xAF, 0xF3, 0x85, 0x49, 0x20}};

// The record sizes that the Setup API expects, which its cbSize fields
// announce: on 64-bit Windows the records hold a pointer-sized field and are
// packed to 8 bytes, on 32-bit Windows to 1.
#if defined(_WIN64)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
#else
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5);
static_assert(sizeof(SP_DEVINFO_DATA) == 28);
#endif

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

// A synchronous request to the driver. The handle is opened for overlapped
// I/O, where a call without a record may report a request as done that the
// driver still holds; so the request goes with a record of its own and is
// waited out before the caller gets its buffers back.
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

// A kernel handle to the driver: opened by this backend (and closed with
// the door handle), or an application's own (never closed here).
class DriverDevice final : public BackendDevice {
 public:
  DriverDevice(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}

  IoStatus IoControl(uint32_t code, const void* input, uint32_t input_size,
                     void* output, uint32_t output_size,
                     OVERLAPPED* overlapped) override {
    if (overlapped == nullptr)
      return IssueAndWait(handle_, code, input, input_size, output,
                          output_size);
    if (::DeviceIoControl(handle_, code, const_cast<void*>(input), input_size,
                          output, output_size, nullptr, overlapped))
      return IoStatus::kCompleted;
    return GetLastError() == ERROR_IO_PENDING ? IoStatus::kPending
                                              : IoStatus::kFailed;
  }

  bool Cancel(OVERLAPPED* overlapped) override {
    return CancelIoEx(handle_, overlapped) != FALSE;
  }

  bool Close() override { return !owned_ || ::CloseHandle(handle_) != FALSE; }

  HANDLE NativeHandle() const override { return handle_; }

 private:
  const HANDLE handle_;
  const bool owned_;
};

class DriverBackend final : public Backend {
 public:
  const char* Name() const override { return "driver"; }

  OpenOutcome OpenMember(uint32_t index,
                         std::shared_ptr<BackendDevice>& device) override {
    HDEVINFO list = SetupDiGetClassDevsA(&kInterfaceClass, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return OpenOutcome::kNoMember;
    HANDLE handle = OpenListMember(list, index);
    SetupDiDestroyDeviceInfoList(list);
    if (handle == nullptr) return OpenOutcome::kNoMember;
    if (handle == INVALID_HANDLE_VALUE) return OpenOutcome::kOpenFailed;
    device = std::make_shared<DriverDevice>(handle, true);
    return OpenOutcome::kOpened;
  }

  uint32_t MemberCount() override {
    HDEVINFO list = SetupDiGetClassDevsA(&kInterfaceClass, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return 0;
    uint32_t count = 0;
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    while (SetupDiEnumDeviceInterfaces(list, nullptr, &kInterfaceClass, count,
                                       &interface_data))
      ++count;
    SetupDiDestroyDeviceInfoList(list);
    return count;
  }
};

}  // namespace

namespace os {

Backend& NativeBackend() {
  static DriverBackend* backend = new DriverBackend;
  return *backend;
}

std::shared_ptr<BackendDevice> ForeignDevice(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_shared<DriverDevice>(handle, false);
}

}  // namespace os
}  // namespace tervola::platform
