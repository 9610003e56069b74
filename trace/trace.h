// The protocol trace: every I/O control the library issues to the driver,
// written as a USBPcap capture file (usbpcap.h) that Wireshark dissects.
//
// Off by default. At the first call of any hook the environment variable
// TERVOLA_TRACE is read once; when it names a file that can be opened for
// writing, the trace goes there. When it cannot be opened (or a write
// fails later) the library runs on untraced and says nothing.
//
// The platform layer calls the hooks below at the one place every request
// passes: the device I/O control, the completion of an overlapped request,
// and the opening and closing of a device handle. Each hook is inline and
// costs one relaxed atomic load while the trace is off.
//
// What the file holds, one record per stage, all on bus 1, with device
// number = interface member index + 1:
//   vendor request   a control transfer (URB_FUNCTION_VENDOR_DEVICE) on
//                    endpoint 0x00 (out) or 0x80 (in): the setup stage with
//                    the 8-byte setup packet; for host to device a data
//                    stage with the payload; for device to host, on
//                    success, a data stage completion with the answer; then
//                    the status stage completion with success or
//                    USBD_STATUS_STALL_PID;
//   bulk read        a bulk transfer on endpoint 0x86: the submission, and
//                    the completion with the bytes that arrived (status
//                    USBD_STATUS_CANCELED when a reset or cancel ended it);
//   pipe reset       URB_FUNCTION_SYNC_RESET_PIPE, transfer type "IRP info"
//                    (0xFE), on the endpoint that the control names;
//   transfer size    function 0x0F38 (no URB: the driver's own setting),
//                    transfer type 0xFE, on the endpoint it names, with the
//                    transfer size as 4 bytes little-endian;
//   port query       function 0x0F10, transfer type 0xFE, endpoint 0x00,
//                    the completion carrying the port number byte.
// Every record is written and flushed as it happens, under one lock, so a
// crash loses at most the record being written.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform.h"

namespace tervola::trace {

// One I/O control as the trace follows it from issue to return.
struct Call {
  uint64_t irp_id = 0;  // 0: not traced
  uint32_t code = 0;
  uint16_t device = 0;
  uint8_t endpoint = 0;
  uint8_t request_type = 0;  // vendor requests
  uint16_t length = 0;       // vendor requests
  const OVERLAPPED* overlapped = nullptr;
};

namespace detail {
// False once the trace is known to be off; true before the first use.
extern std::atomic<bool> maybe_on;
void RecordDeviceOpened(HANDLE device, uint32_t member);
void RecordHandleClosed(HANDLE handle);
Call RecordIoControlIssued(HANDLE device, uint32_t code, const void* input,
                           uint32_t input_size, void* output,
                           uint32_t output_size, const OVERLAPPED* overlapped);
void RecordIoControlReturned(const Call& call, const void* output,
                             uint32_t output_size, platform::IoStatus status);
void RecordOverlappedCompleted(const OVERLAPPED* overlapped, uint32_t status,
                               uint32_t bytes);
}  // namespace detail

inline bool MaybeOn() {
  return detail::maybe_on.load(std::memory_order_relaxed);
}

// A device handle was opened on interface member `member`.
inline void DeviceOpened(HANDLE device, uint32_t member) {
  if (MaybeOn()) detail::RecordDeviceOpened(device, member);
}

// A handle was closed (after its pending requests were ended).
inline void HandleClosed(HANDLE handle) {
  if (MaybeOn()) detail::RecordHandleClosed(handle);
}

// An I/O control is about to be issued: call before the driver sees it,
// with the input as it stands; pass the result to IoControlReturned.
inline Call IoControlIssued(HANDLE device, uint32_t code, const void* input,
                            uint32_t input_size, void* output,
                            uint32_t output_size,
                            const OVERLAPPED* overlapped) {
  if (!MaybeOn()) return {};
  return detail::RecordIoControlIssued(device, code, input, input_size, output,
                                       output_size, overlapped);
}

// The I/O control issued as `call` returned `status`, with `output` as the
// driver left it (for a request still pending, not read).
inline void IoControlReturned(const Call& call, const void* output,
                              uint32_t output_size, platform::IoStatus status) {
  if (call.irp_id != 0)
    detail::RecordIoControlReturned(call, output, output_size, status);
}

// An overlapped request is being completed with `status` (0 for success)
// and `bytes` of its output buffer filled: call while the buffer still
// belongs to the driver.
inline void OverlappedCompleted(const OVERLAPPED* overlapped, uint32_t status,
                                uint32_t bytes) {
  if (MaybeOn()) detail::RecordOverlappedCompleted(overlapped, status, bytes);
}

// Starts tracing into `path` (replacing the trace in progress, if any),
// for programs that turn the trace on and off in-process, such as a
// benchmark. False, and the trace off, when the file cannot be opened.
bool OpenTraceFile(const std::string& path);
// Ends the trace in progress; the file is complete.
void CloseTraceFile();

}  // namespace tervola::trace
