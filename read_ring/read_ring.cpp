#include "read_ring/read_ring.h"

#include <algorithm>
#include <mutex>

#include "protocol/driver_interface.h"

namespace tervola::read_ring {

struct ReadRing::Read {
  explicit Read(size_t bytes) : storage(bytes + kSampleAlignment - 1) {
    // The start that puts the samples, behind the header, on a boundary
    // where they may be read in place as floats.
    const size_t misfit = (reinterpret_cast<uintptr_t>(storage.data()) +
                           TERVOLA_READ_HEADER_SIZE) %
                          kSampleAlignment;
    start = storage.data() + (kSampleAlignment - misfit) % kSampleAlignment;
    size = bytes;
    overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  ~Read() {
    if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
  }
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;

  // Whether the driver has let go of the read; meaningful once it was
  // handed over.
  bool Completed() const { return HasOverlappedIoCompleted(&overlapped); }

  static constexpr size_t kSampleAlignment = 4;
  std::vector<uint8_t> storage;
  uint8_t* start = nullptr;  // the read's buffer: `size` bytes from here
  size_t size = 0;
  OVERLAPPED overlapped{};
  bool in_flight = false;  // handed to the driver, completion not yet seen
  bool refused = false;    // posted, but OM_GetData turned it down
  DWORD refusal = 0;       // the system's error code it left then
};

namespace {

using Read = ReadRing::Read;

struct OrphanList {
  std::mutex mutex;
  std::vector<std::unique_ptr<Read>> reads;
};

// Never destroyed: an orphan that never completes stays reachable from here
// for the life of the process instead of being freed under the driver.
OrphanList& Orphans() {
  static OrphanList* orphans = new OrphanList;
  return *orphans;
}

// At the end of the process, the orphans that completed by then are freed.
struct ExitSweep {
  ~ExitSweep() { ReclaimOrphans(); }
};

void Orphan(std::unique_ptr<Read> read) noexcept {
  // Made at the first orphan, after the library's own state: destroyed
  // before it.
  static ExitSweep sweep;
  OrphanList& orphans = Orphans();
  std::lock_guard lock(orphans.mutex);
  try {
    orphans.reads.push_back(std::move(read));
  } catch (...) {
    // No room on the list: the read is left to the driver for good rather
    // than freed under it.
    static_cast<void>(read.release());
  }
}

enum class Wait { kCompleted, kTimedOut, kFailed };

// Waits up to `timeout_ms` (as WaitForSingleObject counts it) for the read
// to complete; a read already complete is not waited for, so that its
// event is not touched. The event only wakes the wait: the record says
// whether the read is done, so a signal left from an earlier completion
// starts the wait over once.
Wait AwaitCompletion(const Read& read, DWORD timeout_ms) {
  while (!read.Completed()) {
    const DWORD result =
        WaitForSingleObject(read.overlapped.hEvent, timeout_ms);
    if (result == WAIT_TIMEOUT)
      return read.Completed() ? Wait::kCompleted : Wait::kTimedOut;
    if (result != WAIT_OBJECT_0)
      return read.Completed() ? Wait::kCompleted : Wait::kFailed;
  }
  return Wait::kCompleted;
}

}  // namespace

size_t ReclaimOrphans() {
  OrphanList& orphans = Orphans();
  std::lock_guard lock(orphans.mutex);
  std::erase_if(orphans.reads, [](const std::unique_ptr<Read>& read) {
    return read->Completed();
  });
  return orphans.reads.size();
}

uint64_t ReadBytes(uint16_t buffer_scans, uint64_t values_per_scan) {
  if (buffer_scans == 0 || values_per_scan == 0) return 0;
  const uint64_t block = uint64_t{buffer_scans} * values_per_scan * 4;
  return TERVOLA_READ_HEADER_SIZE +
         std::max<uint64_t>(protocol::TransferSizeFor(buffer_scans), block);
}

ReadRing::ReadRing(HANDLE device, size_t reads, size_t read_bytes)
    : device_(device) {
  ReclaimOrphans();
  for (size_t k = 0; k < reads; ++k) {
    reads_.push_back(std::make_unique<Read>(read_bytes));
    if (reads_.back()->overlapped.hEvent == nullptr) ready_ = false;
    idle_.push_back(reads_.back().get());
  }
}

ReadRing::~ReadRing() {
  try {
    EndReads(kEndWaitMs);
  } catch (...) {
    // Out of memory while ending them: every read still in flight is left
    // to the driver rather than freed under it.
    for (auto& read : reads_)
      if (read->in_flight && !read->Completed())
        static_cast<void>(read.release());
  }
}

bool ReadRing::Post() {
  if (!ready_ || idle_.empty()) return false;
  Read* read = idle_.front();
  // In the order before the driver has it: once it has, nothing may fail.
  order_.push_back(read);
  idle_.pop_front();
  const HANDLE event = read->overlapped.hEvent;
  read->overlapped = OVERLAPPED{};
  read->overlapped.hEvent = event;
  // The event is not reset here: a signal left from the previous completion
  // (one Next saw in the record without waiting) only wakes the next wait
  // once, and AwaitCompletion then waits again. A reset would cost a call
  // into the system on every read, and under Wine a round trip to its
  // server, while most reads complete before anyone waits for them.
  read->refused =
      !OM_GetData(device_, read->start, static_cast<uint32_t>(read->size),
                  &read->overlapped);
  read->refusal = read->refused ? GetLastError() : 0;
  read->in_flight = !read->refused;
  return !read->refused;
}

bool ReadRing::PostAll() {
  bool all = ready_;
  while (ready_ && !idle_.empty()) all = Post() && all;
  return all;
}

Completion ReadRing::Next(DWORD timeout_ms) noexcept {
  Completion completion;
  if (order_.empty()) return completion;
  Read* read = order_.front();
  if (read->refused) {
    completion.status = ReadStatus::kRefused;
    completion.error = read->refusal;
  } else {
    switch (AwaitCompletion(*read, timeout_ms)) {
      case Wait::kCompleted:
        break;
      case Wait::kTimedOut:
        completion.status = ReadStatus::kPending;
        return completion;
      case Wait::kFailed:
        completion.status = ReadStatus::kWaitFailed;
        completion.error = GetLastError();
        return completion;
    }
    read->in_flight = false;
    DWORD bytes = 0;
    if (GetOverlappedResult(device_, &read->overlapped, &bytes, FALSE)) {
      const size_t arrived = std::min<size_t>(bytes, read->size);
      completion.status = ReadStatus::kSamples;
      completion.samples = read->start + TERVOLA_READ_HEADER_SIZE;
      completion.bytes = arrived > TERVOLA_READ_HEADER_SIZE
                             ? arrived - TERVOLA_READ_HEADER_SIZE
                             : 0;
    } else {
      completion.status = ReadStatus::kFailed;
      completion.error = GetLastError();
    }
  }
  order_.pop_front();
  try {
    idle_.push_back(read);
  } catch (...) {
    // Out of memory: the ring goes on with one read fewer; this one, done
    // with by the driver, is freed with the ring.
  }
  return completion;
}

bool ReadRing::WaitForAll(const std::vector<Read*>& reads, DWORD wait_ms) {
  // One grace period for all: once a wait has used it up, the reads after
  // it are only looked at.
  bool all = true;
  for (Read* read : reads) {
    if (AwaitCompletion(*read, all ? wait_ms : 0) != Wait::kCompleted)
      all = false;
  }
  return all;
}

size_t ReadRing::EndReads(DWORD wait_ms) {
  std::vector<Read*> pending;
  for (Read* read : order_)
    if (read->in_flight && !read->Completed()) pending.push_back(read);
  if (!pending.empty()) {
    OM_ResetTransfer(device_);
    if (!WaitForAll(pending, wait_ms)) {
      for (Read* read : pending)
        if (!read->Completed()) CancelIoEx(device_, &read->overlapped);
      WaitForAll(pending, wait_ms);
    }
  }
  size_t orphaned = 0;
  for (Read* read : pending) {
    if (read->Completed()) continue;
    std::erase(order_, read);
    const auto owner =
        std::find_if(reads_.begin(), reads_.end(),
                     [read](const auto& owned) { return owned.get() == read; });
    Orphan(std::move(*owner));
    reads_.erase(owner);
    ++orphaned;
  }
  ReclaimOrphans();
  return orphaned;
}

OVERLAPPED* ReadRing::PostedRecord(size_t position) {
  return position < order_.size() ? &order_[position]->overlapped : nullptr;
}

}  // namespace tervola::read_ring
