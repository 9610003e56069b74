// The door's portable part: the handle table, the backends and the
// observers, and the routing of every device call.
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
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
  // The name of the backend that opened each device handle in `objects`.
  std::unordered_map<uintptr_t, const char*> backend_names;
  // Handles whose close runs: they still name their object, so that its
  // requests can be waited for and cancelled until they have ended, but a
  // second close finds nothing to close.
  std::unordered_set<uintptr_t> closing;
  struct Registration {
    std::shared_ptr<Backend> backend;
    ActivityRule active;
  };
  std::vector<Registration> backends;
  // Every observer ever added stays alive, so that a call that loaded a
  // pointer just before its removal still finds its object.
  std::vector<std::shared_ptr<IoObserver>> kept_observers;
  // The observers told now, read without the lock; null: a free place.
  std::array<std::atomic<IoObserver*>, kMaxObservers> observers{};
};

// Lives as long as the process, so that a call during exit still finds it.
Door& TheDoor() {
  static Door* door = new Door;
  return *door;
}

// The observers told now, in the order they were added.
struct Observers {
  std::array<IoObserver*, kMaxObservers> list{};
  size_t count = 0;
};

Observers CurrentObservers() {
  Observers current;
  for (const auto& place : TheDoor().observers)
    if (IoObserver* observer = place.load(std::memory_order_acquire))
      current.list[current.count++] = observer;
  return current;
}

template <typename Event>
void TellObservers(Event event) {
  const Observers current = CurrentObservers();
  for (size_t i = 0; i < current.count; ++i) event(*current.list[i]);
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

// The object of a handle that is not being closed already, marked as being
// closed; null for any other handle.
std::shared_ptr<HandleObject> BeginClose(HANDLE handle) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  auto it = door.objects.find(Key(handle));
  if (it == door.objects.end() || !door.closing.insert(Key(handle)).second)
    return nullptr;
  return it->second;
}

void EndClose(HANDLE handle) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  door.objects.erase(Key(handle));
  door.backend_names.erase(Key(handle));
  door.closing.erase(Key(handle));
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
// `server` gets the backend that the member belongs to.
OpenOutcome OpenMemberOfActiveBackends(uint32_t index,
                                       std::shared_ptr<BackendDevice>& device,
                                       Backend** server) {
  const std::vector<Backend*> active = ActiveBackends();
  for (size_t i = 0; i + 1 < active.size(); ++i) {
    const uint32_t count = active[i]->MemberCount();
    if (index < count) {
      *server = active[i];
      return active[i]->OpenMember(index, device);
    }
    index -= count;
  }
  *server = active.back();
  return active.back()->OpenMember(index, device);
}

void RecordBackendName(HANDLE handle, const char* name) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  if (door.objects.contains(Key(handle)))
    door.backend_names[Key(handle)] = name;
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

bool AddObserver(std::shared_ptr<IoObserver> observer) {
  if (!observer) return false;
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  for (auto& place : door.observers) {
    if (place.load(std::memory_order_relaxed) != nullptr) continue;
    place.store(observer.get(), std::memory_order_release);
    door.kept_observers.push_back(std::move(observer));
    return true;
  }
  return false;
}

void RemoveObserver(const IoObserver* observer) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  for (auto& place : door.observers)
    if (place.load(std::memory_order_relaxed) == observer)
      place.store(nullptr, std::memory_order_release);
}

HANDLE OpenInterfaceClassMember(uint32_t index) {
  std::shared_ptr<BackendDevice> device;
  Backend* server = nullptr;
  HANDLE handle = nullptr;
  switch (OpenMemberOfActiveBackends(index, device, &server)) {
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
      } else {
        RecordBackendName(handle, server->Name());
      }
      break;
  }
  TellObservers(
      [&](IoObserver& observer) { observer.DeviceOpened(handle, index); });
  return handle;
}

MemberState ProbeInterfaceClassMember(uint32_t index, const char** backend) {
  std::shared_ptr<BackendDevice> device;
  Backend* server = nullptr;
  const OpenOutcome outcome =
      OpenMemberOfActiveBackends(index, device, &server);
  if (outcome == OpenOutcome::kNoMember) return MemberState::kAbsent;
  *backend = server->Name();
  if (outcome == OpenOutcome::kOpenFailed) return MemberState::kHeld;
  device->Close();
  return MemberState::kFree;
}

const char* BackendNameOf(HANDLE handle) {
  Door& door = TheDoor();
  std::lock_guard lock(door.mutex);
  auto it = door.backend_names.find(Key(handle));
  return it == door.backend_names.end() ? nullptr : it->second;
}

std::vector<const char*> ActiveBackendNames() {
  std::vector<const char*> names;
  for (Backend* backend : ActiveBackends())
    if (!dynamic_cast<NullBackend*>(backend)) names.push_back(backend->Name());
  return names;
}

IoStatus DeviceIoControl(HANDLE handle, uint32_t code, const void* input,
                         uint32_t input_size, void* output,
                         uint32_t output_size, OVERLAPPED* overlapped) {
  auto device = FindDevice(handle);
  if (!device) {
    os::SetLastErrorCode(ERROR_INVALID_HANDLE);
    return IoStatus::kFailed;
  }
  // The observers of the issue are told of the return, each with its own
  // note of the call.
  const Observers observers = CurrentObservers();
  std::array<ObservedCall, kMaxObservers> calls;
  for (size_t i = 0; i < observers.count; ++i)
    calls[i] = observers.list[i]->IoControlIssued(
        handle, code, input, input_size, output, output_size, overlapped);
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
  for (size_t i = 0; i < observers.count; ++i)
    observers.list[i]->IoControlReturned(calls[i], output, output_size, status);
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
  TellObservers([&](IoObserver& observer) {
    observer.OverlappedCompleted(overlapped, status, bytes);
  });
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
  if (auto object = BeginClose(handle)) {
    // The handle goes only after the object has ended its requests, each
    // completed into its caller's record.
    try {
      closed = object->Close();
    } catch (...) {
      EndClose(handle);
      throw;
    }
    EndClose(handle);
  } else {
    closed = os::CloseForeignHandle(handle);
    if (!closed) return false;
  }
  TellObservers([&](IoObserver& observer) { observer.HandleClosed(handle); });
  return closed;
}

}  // namespace tervola::platform
