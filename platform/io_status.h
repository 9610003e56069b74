// Outcomes of a device I/O control and the completion statuses of an
// overlapped request, as every backend and observer of the door speaks them.
#pragma once

#include <cstdint>

namespace tervola::platform {

enum class IoStatus {
  kCompleted,  // the driver finished the request (synchronously)
  kPending,    // overlapped only: accepted; completion will be signalled
  kFailed,     // rejected; nothing is in flight
};

// NTSTATUS-like completion statuses stored in OVERLAPPED::Internal: 0 for
// success, negative (as a 32-bit signed value) for errors.
constexpr uint32_t kStatusSuccess = 0;
// A request ended by a cancel or a pipe reset.
constexpr uint32_t kStatusCancelled = 0xC0000120u;
// A request that the device failed.
constexpr uint32_t kStatusDeviceError = 0xC0000185u;

}  // namespace tervola::platform
