// The data pipe: a bulk read posted, the pipe reset, and one bulk read into
// a block of the library's own, waited for with a time-out (how the blocking
// capture and the scaling table read take data from the pipe).
#pragma once

#include <cstdint>

#include "protocol/request_block.h"
#include "tervola.h"

namespace tervola::link {

// Posts one bulk read into `buffer` (`size` bytes, the 38-byte header
// included), which it zeroes and heads. True when the driver accepted it
// (done at once or pending): from then on the buffer and the record belong
// to the driver until the read completes. False for a null buffer or record
// or a buffer shorter than the header (nothing sent), and when the driver
// rejects the read at once.
bool PostRead(HANDLE handle, void* buffer, uint32_t size,
              OVERLAPPED* overlapped);

// Resets the data endpoint's pipe, which ends a pending bulk read. True
// when the driver accepted the reset.
bool ResetDataPipe(HANDLE handle);

// After a time-out the read is ended: pipe reset, then a wait of at most
// this long for the driver to complete it; if it has not, a cancel and
// another such wait.
constexpr uint32_t kReadEndWaitMs = 1000;

class BlockReader {
 public:
  // A block of `size` bytes (the 38-byte header included), an event and an
  // overlapped record; ok() tells whether they could be obtained.
  explicit BlockReader(uint32_t size);
  // Releases the block, the record and the event, unless the driver has
  // still not let go of the read after the pipe reset and the cancel: then
  // they are deliberately left allocated (leaked), because the driver may
  // still write into them, and freed memory must never be written.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  bool ok() const;

  // Posts the read (PostRead) and waits for its completion for at most
  // `timeout_ms`. True once it has completed successfully (however much it
  // delivered; bytes that did not arrive read as zero). False when it
  // completed with an error (aborted, device gone): its zeros are no
  // measurement. False, at once, when the driver rejects the read. False after
  // a time-out or a failed wait, once the read has been ended (see
  // kReadEndWaitMs).
  bool Read(HANDLE handle, uint32_t timeout_ms);

  // The data area, behind the header.
  const uint8_t* data() const { return block_ + protocol::kHeaderSize; }

 private:
  // True once the read has completed, waiting at most `timeout_ms`.
  bool AwaitCompletion(uint32_t timeout_ms);
  void EndAbandonedRead(HANDLE handle);

  const uint32_t size_;
  uint8_t* block_;
  OVERLAPPED* overlapped_;
  HANDLE event_;
  // The read did not end: the driver may still write into the block.
  bool left_to_driver_ = false;
};

}  // namespace tervola::link
