// Observers of the door: told about every device open and close, every I/O
// control before the device sees it and after it returned, and every
// overlapped completion. The protocol trace is one. The door calls them in
// the order they were added, on the thread of the event; an observer must
// not call back into the door.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/io_status.h"
#include "tervola.h"

namespace tervola::platform {

// What an observer noted of one I/O control at its issue, handed back to it
// at the return. `id` 0: not noted.
struct ObservedCall {
  uint64_t id = 0;
  uint32_t code = 0;
  uint16_t device = 0;
  uint8_t endpoint = 0;
  uint8_t request_type = 0;
  uint16_t length = 0;
  const OVERLAPPED* overlapped = nullptr;
};

class IoObserver {
 public:
  virtual ~IoObserver() = default;
  // A device handle was opened on member `member` (null or -1 when the open
  // found no member or failed).
  virtual void DeviceOpened(HANDLE device, uint32_t member) = 0;
  // A handle was closed (after its pending requests were ended).
  virtual void HandleClosed(HANDLE handle) = 0;
  // An I/O control is about to be issued, with its input as it stands;
  // `output` is where the device will answer (for an overlapped request,
  // until its completion).
  virtual ObservedCall IoControlIssued(HANDLE device, uint32_t code,
                                       const void* input, uint32_t input_size,
                                       void* output, uint32_t output_size,
                                       const OVERLAPPED* overlapped) = 0;
  // The call noted as `call` returned `status`, with `output` as the device
  // left it (not to be read for a request still pending).
  virtual void IoControlReturned(const ObservedCall& call, const void* output,
                                 uint32_t output_size, IoStatus status) = 0;
  // An overlapped request is being completed with `status` and `bytes` of
  // its output filled, while its buffer still belongs to the device.
  virtual void OverlappedCompleted(const OVERLAPPED* overlapped,
                                   uint32_t status, uint32_t bytes) = 0;
};

// The most observers the door tells at once.
constexpr size_t kMaxObservers = 4;

// Adds `observer` to the door's list; false when the list is full. The door
// keeps every observer for the life of the process, so that a call that
// found one just before its removal still has its object.
bool AddObserver(std::shared_ptr<IoObserver> observer);
// Takes `observer` off the list; later events no longer reach it.
void RemoveObserver(const IoObserver* observer);

}  // namespace tervola::platform
