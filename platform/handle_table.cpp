/*
 * Maps handle values to shared objects in one process-wide table, and keeps beside it the device
 * provider whose time scale stretches durations. Table and provider slot each have their own
 * mutex. Lookups return shared pointers, so an object found stays alive after the lock is
 * released, even if its handle is removed meanwhile.
 */
#include "handle_table.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace tervola::platform {
namespace {

struct Table {
  std::mutex mutex;
  // Far above the small values Windows gives its own handles, a multiple of
  // four like them, and never null or -1.
  uintptr_t next = 0x7E000000u;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
};

Table& TheTable() {
  static Table* table = new Table;  // lives as long as the process
  return *table;
}

struct ProviderSlot {
  std::mutex mutex;
  std::shared_ptr<DeviceProvider> provider;
};

ProviderSlot& TheProviderSlot() {
  static ProviderSlot* slot = new ProviderSlot;
  return *slot;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> FindHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

// Moves the table's reference out to the caller, so the object is not destroyed under the lock. Of
// two racing calls, one gets the object and the other null.
std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  std::shared_ptr<HandleObject> object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

void SetDeviceProvider(std::shared_ptr<DeviceProvider> provider) {
  ProviderSlot& slot = TheProviderSlot();
  std::lock_guard lock(slot.mutex);
  slot.provider = std::move(provider);
}

std::shared_ptr<DeviceProvider> ActiveDeviceProvider() {
  ProviderSlot& slot = TheProviderSlot();
  std::lock_guard lock(slot.mutex);
  // Runs on first use, or after a null provider was set; holding the lock makes concurrent callers
  // share one provider.
  if (!slot.provider) slot.provider = MakeEnvironmentDeviceProvider();
  return slot.provider;
}

uint32_t ScaledMilliseconds(uint32_t ms) {
  if (ms == INFINITE) return ms;
  double scaled = std::ceil(ms * ActiveDeviceProvider()->TimeScale());
  // Capped one below INFINITE, so a long finite wait cannot become endless. Rounding up turns 1 ms
  // at scale 0.25 into 1, not 0.
  return scaled >= 4294967294.0 ? 4294967294u : static_cast<uint32_t>(scaled);
}

}  // namespace tervola::platform
