// The door's portable part: the handle table, the backends and the
// observer, and the routing of every device call.
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/handle_table.h"
#include "platform/observer.h"
#include "platform/platform.h"

namespace tervola::platform {
namespace {

struct Door {
  std::mutex mutex;
  // Far above the small values Windows gives its own handles, a multiple of
  // four like them, and never null or -1.
  uintptr_t next_handle = 0x7E000000u;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
  struct Registration {
    std::shared_ptr<Backend> backend;
    ActivityRule active;
  };
  std::vector<Registration> backends;
  // Every observer ever installed stays alive, so that a call that loaded
  // the pointer just before a replacement still finds its object.
  std::vector<std::shared_ptr<IoObserver>> observers;
  std::atomic<IoObserver*> observer{nullptr};
};

// Lives as long as the process, so that a call during exit still finds it.
Door& TheDoor() {
  static Door* door = new Door;
  return *door;
}

IoObserver* Observer() {
  return TheDoor().observer.load(std::memory_order_acquire);
}

uintptr_t Key(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

// Registers `object` under `value`, or under a new handle of the door's own
// when `value` is null. Null when `value` is taken.
HANDLE Insert(std::shared_ptr<HandleObject> object, HANDLE value) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  if (value == nullptr) {
    do {
      value = reinterpret_cast<HANDLE>(door.next_handle);
      door.next_handle += 4;
    } while (door.objects.contains(Key(value)));
  }
  return door.objects.emplace(Key(value), std::move(object)).second ? value
                                                                    : nullptr;
}

std::shared_ptr<HandleObject> Remove(HANDLE handle) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  auto it = door.objects.find(Key(handle));
  if (it == door.objects.end()) return nullptr;
  std::shared_ptr<HandleObject> object = std::move(it->second);
  door.objects.erase(it);
  return object;
}

// The registered backends that are active now, in order of registration;
// the native backend when none is. Registered backends live as long as the
// process, so the pointers stay valid without the lock.
std::vector<Backend*> ActiveBackends() {
  Door& door = TheDoor();
  std::vector<Backend*> active;
  {
    std::lock_guard lock(door.mutex);
    for (const auto& registered : door.backends)
      if (registered.active()) active.push_back(registered.backend.get());
  }
  if (active.empty()) active.push_back(&os::NativeBackend());
  return active;
}

Backend& ActiveBackend() {
  Door& door = TheDoor();
  {
    std::lock_guard lock(door.mutex);
    for (const auto& registered : door.backends)
      if (registered.active()) return *registered.backend;
  }
  return os::NativeBackend();
}

// Member `index` of the door: the backends' members one after the other.
OpenOutcome OpenMemberOfActiveBackends(uint32_t index,
                                       std::shared_ptr<BackendDevice>& device) {
  const std::vector<Backend*> active = ActiveBackends();
  for (size_t i = 0; i + 1 < active.size(); ++i) {
    const uint32_t count = active[i]->MemberCount();
    if (index < count) return active[i]->OpenMember(index, device);
    index -= count;
  }
  return active.back()->OpenMember(index, device);
}

// The device a handle names: one the door opened, or the application's own.
std::shared_ptr<BackendDevice> FindDevice(HANDLE handle) {
  if (auto device =
          std::dynamic_pointer_cast<BackendDevice>(FindHandle(handle)))
    return device;
  return os::ForeignDevice(handle);
}

void StoreStatus(OVERLAPPED* overlapped, uint32_t status) {
  __atomic_store_n(&overlapped->Internal, ULONG_PTR{status}, __ATOMIC_RELEASE);
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  return Insert(std::move(object), nullptr);
}

std::shared_ptr<HandleObject> FindHandle(HANDLE handle) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  auto it = door.objects.find(Key(handle));
  return it == door.objects.end() ? nullptr : it->second;
}

uint32_t ScaledMilliseconds(uint32_t ms) {
  if (ms == INFINITE) return ms;
  double scaled = std::ceil(ms * ActiveBackend().TimeScale());
  return scaled >= 4294967294.0 ? 4294967294u : static_cast<uint32_t>(scaled);
}

void RegisterBackend(std::shared_ptr<Backend> backend, ActivityRule active) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  for (const auto& known : door.backends)
    if (known.backend == backend) return;
  door.backends.push_back({std::move(backend), active});
}

void SetObserver(std::shared_ptr<IoObserver> observer) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  door.observer.store(observer.get(), std::memory_order_release);
  if (observer) door.observers.push_back(std::move(observer));
}

HANDLE OpenInterfaceClassMember(uint32_t index) {
  std::shared_ptr<BackendDevice> device;
  HANDLE handle = nullptr;
  switch (OpenMemberOfActiveBackends(index, device)) {
    case OpenOutcome::kNoMember:
      break;
    case OpenOutcome::kOpenFailed:
      handle = INVALID_HANDLE_VALUE;
      break;
    case OpenOutcome::kOpened:
      try {
        handle = Insert(device, device->NativeHandle());
      } catch (...) {
        device->Close();  // the member must not stay held by nobody
        throw;
      }
      if (handle == nullptr) {
        device->Close();
        handle = INVALID_HANDLE_VALUE;
      }
      break;
  }
  if (IoObserver* observer = Observer()) observer->DeviceOpened(handle, index);
  return handle;
}

IoStatus DeviceIoControl(HANDLE handle, uint32_t code, const void* input,
                         uint32_t input_size, void* output,
                         uint32_t output_size, OVERLAPPED* overlapped) {
  auto device = FindDevice(handle);
  if (!device) {
    os::SetLastErrorCode(ERROR_INVALID_HANDLE);
    return IoStatus::kFailed;
  }
  IoObserver* observer = Observer();
  ObservedCall call;
  if (observer)
    call = observer->IoControlIssued(handle, code, input, input_size, output,
                                     output_size, overlapped);
  // The operating system's own devices keep the record as the I/O manager
  // does; for the others the door does it: pending while in flight, an
  // error status after an immediate failure.
  const bool native = device->NativeHandle() != nullptr;
  if (overlapped && !native) {
    overlapped->InternalHigh = 0;
    StoreStatus(overlapped, STATUS_PENDING);
  }
  const IoStatus status = device->IoControl(code, input, input_size, output,
                                            output_size, overlapped);
  if (status == IoStatus::kFailed && !native) {
    if (overlapped) StoreStatus(overlapped, kStatusDeviceError);
    os::SetLastErrorCode(ERROR_GEN_FAILURE);
  }
  if (observer) observer->IoControlReturned(call, output, output_size, status);
  return status;
}

bool IsIoComplete(const OVERLAPPED* overlapped) {
  return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) !=
         ULONG_PTR{STATUS_PENDING};
}

bool IoSucceeded(const OVERLAPPED* overlapped) {
  return IsIoComplete(overlapped) &&
         static_cast<int32_t>(static_cast<uint32_t>(overlapped->Internal)) >= 0;
}

bool CancelIo(HANDLE handle, OVERLAPPED* overlapped) {
  auto device = FindDevice(handle);
  return device && device->Cancel(overlapped);
}

void CompleteOverlapped(OVERLAPPED* overlapped, uint32_t status,
                        uint32_t bytes) {
  if (IoObserver* observer = Observer())
    observer->OverlappedCompleted(overlapped, status, bytes);
  // Read the event first: once Internal is stored the owner may release the
  // record.
  HANDLE event = overlapped->hEvent;
  __atomic_store_n(&overlapped->InternalHigh, ULONG_PTR{bytes},
                   __ATOMIC_RELAXED);
  StoreStatus(overlapped, status);
  if (event != nullptr) os::SignalEvent(event);
}

bool CloseHandle(HANDLE handle) {
  bool closed;
  if (auto object = Remove(handle)) {
    closed = object->Close();
  } else {
    closed = os::CloseForeignHandle(handle);
    if (!closed) return false;
  }
  if (IoObserver* observer = Observer()) observer->HandleClosed(handle);
  return closed;
}

}  // namespace tervola::platform
