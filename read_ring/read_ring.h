// Several reads of samples in flight on one device handle, through the
// library's public interface only (api/tervola.h): what a recording
// application needs to post reads with OM_GetData, take their samples in the
// order they were posted, and end them without freeing memory the driver may
// still write.
//
// Ownership. Each read is one heap object holding its buffer, its OVERLAPPED
// record and its event. From the moment OM_GetData hands a read to the driver
// until the read has completed (HasOverlappedIoCompleted), all three belong
// to the driver; the ring neither reuses nor frees them before that. A read
// OM_GetData turns down at once never reaches the driver.
//
// Orphans. A read that has not completed after a pipe reset, a cancel and a
// grace period (EndReads) leaves its ring for a process-wide orphan list.
// An orphan is freed once it has completed: later calls (a new ring,
// EndReads, a ring's destruction, ReclaimOrphans) and the end of the process
// look for completed orphans and free them. An orphan that never completes
// is deliberately never freed: the driver may still write its buffer and
// record and signal its event, and a leak is the only outcome that cannot
// corrupt memory. Closing the device handle normally ends every read on it,
// so an application that closes its device leaks nothing.
//
// Blocking. Next and EndReads wait on the calling thread, at most for the
// time they are given, counted as WaitForSingleObject counts it; the destructor
// ends reads still in flight as EndReads does. The other calls return at once
// (OM_GetData does not wait). A ring is used by one thread at a time; the
// orphan list is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "tervola.h"

namespace tervola::read_ring {

enum class ReadStatus {
  kSamples,     // the oldest read completed: its samples are in Completion
  kFailed,      // it completed with an error (Completion::error)
  kRefused,     // OM_GetData turned it down at once (a device gone)
  kPending,     // it has not completed within the time given
  kWaitFailed,  // waiting for its event failed (Completion::error)
  kNone,        // no read is posted
};

struct Completion {
  ReadStatus status = ReadStatus::kNone;
  // For kSamples: the sample bytes that arrived, after the header, aligned
  // for float (they may be read in place). They stay valid until the read
  // is posted again.
  const uint8_t* samples = nullptr;
  size_t bytes = 0;
  // The system error of kFailed and kWaitFailed, and the one OM_GetData
  // left for kRefused (0 when it left none).
  DWORD error = 0;
};

// How long EndReads waits after the reset, and again after the cancel, when
// the caller has no better figure.
constexpr DWORD kEndWaitMs = 2000;

class ReadRing {
 public:
  // `reads` reads of `read_bytes` bytes each, header included, on `device`.
  ReadRing(HANDLE device, size_t reads, size_t read_bytes);
  // Ends the reads still in flight as EndReads(kEndWaitMs) does.
  ~ReadRing();
  ReadRing(const ReadRing&) = delete;
  ReadRing& operator=(const ReadRing&) = delete;

  // False when an event could not be created: the ring then posts nothing.
  bool ready() const { return ready_; }
  // Reads posted and not yet handed out by Next.
  size_t posted() const { return order_.size(); }
  // Reads that may be posted.
  size_t idle() const { return idle_.size(); }

  // Posts the read that has been idle longest. False when none is idle or
  // OM_GetData turned the read down; a refused read keeps its place in the
  // order, so that the reads posted before it are still handed out first.
  bool Post();
  // Posts every idle read; false when any was refused.
  bool PostAll();

  // Waits up to `timeout_ms` for the oldest posted read. Once it has
  // completed (or was refused) it becomes idle and the next one is the
  // oldest; while it is pending or its wait failed it stays where it is.
  // Throws nothing.
  Completion Next(DWORD timeout_ms) noexcept;

  // Ends every read still in flight: a pipe reset (OM_ResetTransfer), up to
  // `wait_ms` for them to complete, then CancelIoEx for each that has not
  // and up to `wait_ms` more. Reads that still have not completed become
  // orphans (see above). Those that completed stay in the order for Next,
  // with the samples that arrived before the reset. Returns the number of
  // reads orphaned.
  size_t EndReads(DWORD wait_ms = kEndWaitMs);

  // The record of the read at `position` among those posted (0 the oldest),
  // for CancelIoEx on that one read; null when there is none.
  OVERLAPPED* PostedRecord(size_t position);

  struct Read;

 private:
  bool WaitForAll(const std::vector<Read*>& reads, DWORD wait_ms);

  HANDLE device_;
  bool ready_ = true;
  std::vector<std::unique_ptr<Read>> reads_;
  std::deque<Read*> idle_;   // longest idle first
  std::deque<Read*> order_;  // posted, oldest first
};

// Frees the orphans that have completed; returns how many are still held.
size_t ReclaimOrphans();

// The size of a read, header included, that holds everything the driver may
// transfer for a buffer of `buffer_scans` scans of `values_per_scan` values:
// the driver's transfer size, or the whole block when the scans are wider.
// 0 when either is 0.
uint64_t ReadBytes(uint16_t buffer_scans, uint64_t values_per_scan);

}  // namespace tervola::read_ring
