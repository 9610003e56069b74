// The read ring's C interface: one opaque handle around ReadRing, with every
// exception stopped here.
#include "read_ring/tervola_read_ring.h"

#include <algorithm>
#include <limits>
#include <new>

#include "read_ring/read_ring.h"

// Carries C calls to a ReadRing and turns its results into plain integers: bools become 1 or 0,
// statuses become fixed codes and sizes are capped at 32 bits. A handle is created, its reads are
// posted, and each block is taken with next before its read is posted again. Destroying the handle
// runs the ring's destructor, which ends the reads in flight.
struct tervola_read_ring {
  tervola_read_ring(HANDLE device, size_t reads, size_t read_bytes)
      : ring(device, reads, read_bytes) {}
  tervola::read_ring::ReadRing ring;
};

namespace {

using tervola::read_ring::Completion;
using tervola::read_ring::ReadStatus;

// Maps by name, so reordering ReadStatus cannot change the numbers C callers were built with.
int32_t StatusCode(ReadStatus status) {
  switch (status) {
    case ReadStatus::kSamples:
      return TERVOLA_READ_SAMPLES;
    case ReadStatus::kFailed:
      return TERVOLA_READ_FAILED;
    case ReadStatus::kRefused:
      return TERVOLA_READ_REFUSED;
    case ReadStatus::kPending:
      return TERVOLA_READ_PENDING;
    case ReadStatus::kWaitFailed:
      return TERVOLA_READ_WAIT_FAILED;
    case ReadStatus::kNone:
      break;
  }
  return TERVOLA_READ_NONE;
}

// Saturates instead of wrapping: with a 64-bit size_t, 2^32 + 5 becomes 4294967295, not 5.
uint32_t Count(size_t count) {
  return static_cast<uint32_t>(
      std::min<size_t>(count, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

extern "C" {

uint32_t tervola_read_ring_read_bytes(uint16_t buffer_scans,
                                      uint32_t values_per_scan) {
  // Computed in 64 bits so that an oversized block is noticed: 65535 scans of 20000 values need
  // over 5.2 billion bytes and give 0, which create then refuses.
  const uint64_t bytes =
      tervola::read_ring::ReadBytes(buffer_scans, values_per_scan);
  return bytes > std::numeric_limits<uint32_t>::max()
             ? 0
             : static_cast<uint32_t>(bytes);
}

tervola_read_ring* tervola_read_ring_create(HANDLE device, uint32_t reads,
                                            uint32_t read_bytes) {
  // Next steps over the header to reach the samples, so a smaller buffer would put that pointer
  // past its end.
  if (reads == 0 || read_bytes < TERVOLA_READ_HEADER_SIZE) return nullptr;
  try {
    auto* made = new tervola_read_ring(device, reads, read_bytes);
    // The constructor reports a failed event through ready(), not by throwing.
    if (made->ring.ready()) return made;
    delete made;  // nothing was posted: nothing of it is the driver's
  } catch (...) {
  }
  return nullptr;
}

void tervola_read_ring_destroy(tervola_read_ring* ring) {
  delete ring;  // the destructor ends the reads and throws nothing
}

int tervola_read_ring_post(tervola_read_ring* ring) {
  if (ring == nullptr) return 0;
  try {
    return ring->ring.Post() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int tervola_read_ring_post_all(tervola_read_ring* ring) {
  if (ring == nullptr) return 0;
  try {
    // A refusal does not stop the rest: with four idle reads and the second refused, this gives 0
    // but all four count as posted.
    return ring->ring.PostAll() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t tervola_read_ring_next(tervola_read_ring* ring, uint32_t timeout_ms,
                               tervola_read_block* block) {
  // Needs no try block because Next is noexcept; a null ring yields the default status, kNone.
  const Completion completion =
      ring == nullptr ? Completion{} : ring->ring.Next(timeout_ms);
  const int32_t status = StatusCode(completion.status);
  if (block != nullptr) {
    block->status = status;
    block->samples = status == TERVOLA_READ_SAMPLES
                         ? reinterpret_cast<const float*>(completion.samples)
                         : nullptr;
    block->bytes = status == TERVOLA_READ_SAMPLES ? Count(completion.bytes) : 0;
    block->error = completion.error;
  }
  return status;
}

uint32_t tervola_read_ring_end_reads(tervola_read_ring* ring,
                                     uint32_t wait_ms) {
  if (ring == nullptr) return 0;
  try {
    return Count(ring->ring.EndReads(wait_ms));
  } catch (...) {
    return 0;
  }
}

uint32_t tervola_read_ring_posted(const tervola_read_ring* ring) {
  return ring == nullptr ? 0 : Count(ring->ring.posted());
}

uint32_t tervola_read_ring_idle(const tervola_read_ring* ring) {
  return ring == nullptr ? 0 : Count(ring->ring.idle());
}

uint32_t tervola_read_ring_reclaim_orphans(void) {
  return Count(tervola::read_ring::ReclaimOrphans());
}

}  // extern "C"
