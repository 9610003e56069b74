// The seam between the door (platform.h) and what reaches amplifiers: a
// backend. Each backend is one table of operations; the door owns the
// handles, routes every call on a device handle to the backend that opened
// it, and tells the observers (observer.h) about every request.
//
// Backends of this library: the Windows driver (platform/win32, the kernel
// driver of the interface class), USB devices through libusb (usb/, on
// POSIX systems when built in), the virtual amplifier (virtual_amplifier/,
// when built in), and the null backend below, which has no members and is
// the default. A test's scripted device is just another backend.
//
// The members of the interface class are those of every registered backend
// that is active (its activity rule, which the composition that registers
// it gives: api/library.cpp), one backend after the other in the
// order of registration: member i of the second active backend is member
// MemberCount() + i of the door. With no registered backend active, the
// door serves members from its native backend (the Windows driver on
// Windows, the null backend elsewhere). Sleeps and waits follow the time
// scale of the first active backend.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/io_status.h"
#include "tervola.h"

namespace tervola::platform {

// Anything a door handle can name: a backend's open device, or on the host
// build an event.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // The handle is being closed; false reports a failed close.
  virtual bool Close() { return true; }
};

// One opened member: the operations on a device handle. The door keeps the
// object alive while any call on it runs, so a close from another thread
// never frees it under a running call.
class BackendDevice : public HandleObject {
 public:
  // I/O control `code`, with the contract of platform::DeviceIoControl.
  // Called from any thread, several at once. Without `overlapped` it may
  // block until the request is done and returns kCompleted or kFailed. With
  // `overlapped` (the door has set Internal to STATUS_PENDING) a request
  // that returns kPending is completed later, exactly once, through
  // CompleteOverlapped (from any thread); `input` and `output` stay the
  // caller's to keep until then. kCompleted for an overlapped request means
  // it has already been completed through CompleteOverlapped. kFailed: the
  // request was rejected and nothing is in flight.
  virtual IoStatus IoControl(uint32_t code, const void* input,
                             uint32_t input_size, void* output,
                             uint32_t output_size, OVERLAPPED* overlapped) = 0;
  // Asks the device to end the pending request that uses `overlapped`
  // early (every pending request of this handle when null). Does not block.
  // The request still completes (as cancelled) through CompleteOverlapped;
  // the caller waits for that before freeing. False when none was pending.
  virtual bool Cancel(OVERLAPPED* overlapped) = 0;
  // Close(): ends the device's pending requests (each completed, as
  // cancelled, unless the device keeps them; a real driver may complete
  // them later) and lets the member go; later I/O controls fail. May block
  // briefly. Called once, from the door's CloseHandle.

  // The value an application sees as the device handle, when the backend's
  // devices are the operating system's own handles (the Windows driver);
  // null lets the door hand out a handle of its own.
  virtual HANDLE NativeHandle() const { return nullptr; }
};

enum class OpenOutcome { kNoMember, kOpenFailed, kOpened };

class Backend {
 public:
  virtual ~Backend() = default;
  // A short name, for messages.
  virtual const char* Name() const = 0;
  // Opens member `index` (0-based) of this backend's members, exclusively.
  // kNoMember: there is no such member (nor any above it); kOpenFailed: it
  // exists but cannot be opened (for example held by another handle);
  // kOpened: `device` holds it. Blocks for enumeration and open. Any thread.
  virtual OpenOutcome OpenMember(uint32_t index,
                                 std::shared_ptr<BackendDevice>& device) = 0;
  // How many members this backend has now: the door asks before it looks
  // past them into the next active backend. Blocks for enumeration. Any
  // thread.
  virtual uint32_t MemberCount() = 0;
  // Factor applied to every sleep and wait of the library while this
  // backend is active: 1 is real time, 0.01 runs a 3000 ms pause in 30 ms.
  // Must not block.
  virtual double TimeScale() const { return 1.0; }
};

// The default backend: active, with no members.
class NullBackend final : public Backend {
 public:
  const char* Name() const override { return "none"; }
  OpenOutcome OpenMember(uint32_t, std::shared_ptr<BackendDevice>&) override {
    return OpenOutcome::kNoMember;
  }
  uint32_t MemberCount() override { return 0; }
};

// Whether a backend serves members now. Called at every open and every
// scaled wait, from any thread; must not block.
using ActivityRule = bool (*)();

// Adds `backend` to the door's list (before the native backend), once,
// active while `active` says so; the door keeps it for the life of the
// process.
void RegisterBackend(std::shared_ptr<Backend> backend, ActivityRule active);

// Finishes an overlapped request: stores its status (kStatusSuccess or an
// error status) and byte count, then signals its event. After this call the
// backend must not touch the request's buffer or record again.
void CompleteOverlapped(OVERLAPPED* overlapped, uint32_t status,
                        uint32_t bytes);

}  // namespace tervola::platform
