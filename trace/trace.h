// The protocol trace: every I/O control the library issues to the driver,
// written as a USBPcap capture file (usbpcap.h) that Wireshark dissects.
//
// Off by default. At the first event the trace's path setting (the library
// gives TERVOLA_TRACE) is read once. The trace creates that file, or appends
// to it when it is an empty regular file or an earlier trace (it begins with
// the same file header); it never follows a symbolic link and never
// truncates. Anything else there (another file, a link, a FIFO, a device),
// a file that cannot be created, a write that fails, or a file that reaches
// 16 GiB leaves the library running untraced, saying nothing.
//
// The trace is an observer of the door (platform/observer.h), which tells it
// of every request at the one place each passes: the device I/O control,
// the completion of an overlapped request, and the opening and closing of a
// device handle. While the trace is off each event costs one relaxed atomic
// load.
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
// Every record is written unbuffered as it happens, under one lock, so a
// crash loses at most the record being written.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/observer.h"

namespace tervola::trace {

// Where the trace goes: a file path, or nothing for no trace.
using PathSetting = std::optional<std::string> (*)();

// The observer to install on the door. The first event reads `path`.
std::shared_ptr<platform::IoObserver> MakeObserver(PathSetting path);

// Starts tracing into `path` (ending the trace in progress, if any), for
// programs that turn the trace on and off in-process, such as a benchmark.
// False, and the trace off, when the file cannot be used (see above).
bool OpenTraceFile(const std::string& path);
// Ends the trace in progress; the file is complete.
void CloseTraceFile();
// Whether a trace file is being written.
bool IsOn();

}  // namespace tervola::trace
