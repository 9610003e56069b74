// Real amplifiers on USB, through libusb: a backend of the door
// (platform/backend.h) that does in user space what the kernel driver does
// on Windows, under the same five I/O controls.
//
// Which devices are amplifiers: TERVOLA_USB, a comma-separated list of
// VID:PID pairs in hexadecimal ("1234:5678,1234:5679"), or the build's
// default (the CMake cache variable TERVOLA_USB_DEVICES) while TERVOLA_USB
// is unset. Pairs that do not parse are ignored. Its members are the
// matching devices,
// ordered by bus number, then port path.
//
// The operations:
//   MemberCount, OpenMember  block for the enumeration (and the open). With
//       no member open, each starts from a new libusb context, so that it
//       sees the devices present now. Opening is exclusive within the
//       process (and, through the interface claim, across processes):
//       kOpenFailed for a held device, for one that went away since the
//       enumeration, and for one whose interface 0 cannot be claimed; the
//       kernel driver is detached automatically.
//   IoControl, any thread, several at once; each returns kFailed once the
//       device is closed or unplugged:
//     vendor request  blocks: one control transfer with the setup packet of
//         the request block's first 8 bytes and its payload, time-out
//         transferParam ms; the answer of a device-to-host request goes at
//         offset 38. A stall, time-out or short answer: kFailed.
//     bulk read       overlapped only, does not block: one asynchronous bulk
//         IN transfer on endpoint 0x86 of the smaller of payloadLength and
//         the transfer size (the whole payload while none is set), into the
//         caller's buffer from offset 38; kPending. It completes on the
//         event thread through CompleteOverlapped: success with 38 + the
//         bytes that arrived, kStatusCancelled after a cancel or pipe reset,
//         kStatusDeviceError for a stall, an error or an unplug. Reads
//         complete in the order posted.
//     transfer size   kept per handle, nothing goes to the device.
//     pipe reset      blocks: cancels every pending bulk read, waits until
//         each has completed (as cancelled), then clears the endpoint's
//         halt; kFailed when the clear fails.
//     port query      the device's port number on its hub.
//   Cancel   does not block: asks libusb to cancel the matching pending
//       reads; they complete later, as cancelled, on the event thread.
//   Close    blocks until every pending read has completed (cancelled
//       first), then releases the interface and closes the device; no
//       completion comes after it returns.
// Threads: one libusb event thread per context, running while any member
// is open (stopped and joined when the last one closes); the completions of
// bulk reads run on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/backend.h"

namespace tervola::usb {

struct DeviceId {
  uint16_t vendor = 0;
  uint16_t product = 0;
  bool operator==(const DeviceId&) const = default;
};

// The pairs of a TERVOLA_USB text, in order, without those that do not
// parse.
std::vector<DeviceId> ParseDeviceIds(std::string_view text);

// The backend to register with the door.
std::shared_ptr<platform::Backend> MakeBackend();

}  // namespace tervola::usb
