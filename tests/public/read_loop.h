// The read loop of a recording application, through the public interface
// only: two reads in flight on one handle, each waited for in turn.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tervola.h"

namespace tervola::testing {

struct ReadLoopResult {
  size_t completed = 0;       // reads that delivered, in order
  std::vector<float> values;  // what they delivered, one after another
};

// Posts `blocks` reads of `values_per_read` floats, keeping two in flight,
// and waits for each with `timeout_ms` (scaled like every wait of the
// library). Stops at the first read that fails or times out; a read still
// in flight then is ended with a pipe reset, so that no buffer is released
// while the driver holds it.
inline ReadLoopResult DoubleBufferedRead(HANDLE handle, size_t values_per_read,
                                         size_t blocks,
                                         DWORD timeout_ms = 3000) {
  struct Read {
    std::vector<uint8_t> buffer;
    OVERLAPPED overlapped{};
    bool posted = false;
  };
  Read reads[2];
  for (Read& read : reads) {
    read.buffer.resize(TERVOLA_READ_HEADER_SIZE + 4 * values_per_read);
    read.overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  const auto post = [&](Read& read) {
    read.posted = true;
    OM_GetData(handle, read.buffer.data(),
               static_cast<DWORD>(read.buffer.size()), &read.overlapped);
  };

  ReadLoopResult result;
  if (blocks > 0) post(reads[0]);
  for (size_t block = 0; block < blocks; ++block) {
    Read& current = reads[block % 2];
    if (block + 1 < blocks) post(reads[(block + 1) % 2]);
    DWORD bytes = 0;
    const bool arrived =
        WaitForSingleObject(current.overlapped.hEvent, timeout_ms) ==
            WAIT_OBJECT_0 &&
        GetOverlappedResult(handle, &current.overlapped, &bytes, FALSE);
    if (!arrived) break;
    current.posted = false;
    const size_t count = (bytes - TERVOLA_READ_HEADER_SIZE) / 4;
    const size_t at = result.values.size();
    result.values.resize(at + count);
    std::memcpy(result.values.data() + at,
                current.buffer.data() + TERVOLA_READ_HEADER_SIZE, 4 * count);
    ++result.completed;
  }

  bool in_flight = false;
  for (Read& read : reads)
    in_flight |= read.posted && !HasOverlappedIoCompleted(&read.overlapped);
  if (in_flight) OM_ResetTransfer(handle);
  for (Read& read : reads) {
    DWORD ignored = 0;  // Windows writes it whatever the outcome
    if (read.posted)
      GetOverlappedResult(handle, &read.overlapped, &ignored, TRUE);
    CloseHandle(read.overlapped.hEvent);
  }
  return result;
}

}  // namespace tervola::testing
