// The read loop of a recording application, through the public interface
// only: two reads in flight on one handle, taken in turn from the read ring.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "read_ring/read_ring.h"
#include "tervola.h"

namespace tervola::testing {

struct ReadLoopResult {
  size_t completed = 0;       // reads that delivered, in order
  std::vector<float> values;  // what they delivered, one after another
};

// Posts `blocks` reads of `values_per_read` floats, keeping two in flight,
// and waits for each with `timeout_ms` (scaled like every wait of the
// library). Stops at the first read that fails or times out; the ring then
// ends the reads still in flight, so that no buffer is released while the
// driver holds it.
inline ReadLoopResult DoubleBufferedRead(HANDLE handle, size_t values_per_read,
                                         size_t blocks,
                                         DWORD timeout_ms = 3000) {
  read_ring::ReadRing ring(handle, 2,
                           TERVOLA_READ_HEADER_SIZE + 4 * values_per_read);
  size_t posted = 0;
  const auto post = [&] {
    if (posted < blocks && ring.Post()) ++posted;
  };
  post();
  post();
  ReadLoopResult result;
  while (result.completed < posted) {
    const read_ring::Completion read = ring.Next(timeout_ms);
    if (read.status != read_ring::ReadStatus::kSamples) break;
    const size_t count = read.bytes / 4;
    const size_t at = result.values.size();
    result.values.resize(at + count);
    std::memcpy(result.values.data() + at, read.samples, 4 * count);
    ++result.completed;
    post();
  }
  ring.EndReads();
  return result;
}

}  // namespace tervola::testing
