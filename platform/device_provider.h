// The seam between the platform layer and a device that is not the real
// kernel driver: the virtual amplifier, or a test's own scripted device.
//
// The host platform serves every device handle from the active provider; the
// Win32 platform does so only when the environment turns the virtual
// amplifier on. A provider stands in for the driver: it must honour the
// contract of platform::DeviceIoControl (platform.h) exactly as the driver
// does, including overlapped completion.
#pragma once

#include <cstdint>
#include <memory>

#include "platform.h"

namespace tervola::platform {

// Anything a HANDLE can name inside the platform layer.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // The handle is being closed; false reports a failed close.
  virtual bool Close() { return true; }
};

// One opened member of the interface class.
class Device : public HandleObject {
 public:
  // Same contract as platform::DeviceIoControl. May be called from several
  // threads at once. A request that returns kPending is completed later,
  // exactly once, with CompleteOverlapped (from any thread); `output` stays
  // valid until then. Returning kCompleted for an overlapped request means
  // it has already been completed with CompleteOverlapped.
  virtual IoStatus IoControl(uint32_t code, const void* input,
                             uint32_t input_size, void* output,
                             uint32_t output_size, OVERLAPPED* overlapped) = 0;
  // Completes the pending request that uses `overlapped` as aborted (every
  // pending request of this handle when null). False when none was pending.
  virtual bool Cancel(OVERLAPPED* overlapped) = 0;
};

class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;

  enum class OpenOutcome { kNoMember, kOpenFailed, kOpened };
  // Opens member `index`; on kOpened, `device` holds it.
  virtual OpenOutcome OpenMember(uint32_t index,
                                 std::shared_ptr<Device>& device) = 0;
  // Factor applied to every sleep and wait of the library while this
  // provider is active: 1 is real time, 0.01 runs a 3000 ms pause in 30 ms.
  virtual double TimeScale() const { return 1.0; }
};

// Finishes an overlapped request: stores its status (0 for success, else an
// NTSTATUS-like nonzero value) and byte count, then signals its event.
// After this call the provider must not touch the request's buffer again.
void CompleteOverlapped(OVERLAPPED* overlapped, uint32_t status,
                        uint32_t bytes);

// Status that CompleteOverlapped stores for a request ended by a cancel or a
// pipe reset.
constexpr uint32_t kStatusCancelled = 0xC0000120u;
// Status for a request that the device failed.
constexpr uint32_t kStatusDeviceError = 0xC0000185u;

// The provider the platform serves devices from. Tests install their own;
// null restores the default (MakeEnvironmentDeviceProvider, created when
// first needed).
void SetDeviceProvider(std::shared_ptr<DeviceProvider> provider);
std::shared_ptr<DeviceProvider> ActiveDeviceProvider();

// Defined by the virtual amplifier: the provider that the environment
// configures (TERVOLA_VIRTUAL), with one default amplifier when unset.
std::shared_ptr<DeviceProvider> MakeEnvironmentDeviceProvider();

}  // namespace tervola::platform
