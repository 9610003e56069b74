/*
 * Performs one bulk read as a blocking call, owning the block, the overlapped record and the event
 * that the driver uses meanwhile. A read that misses its time limit is ended before the memory is
 * released. If it cannot be ended, all three are given up.
 */
#include "acquisition/block_reader.h"

#include <new>

#include "acquisition/acquisition.h"
#include "platform/platform.h"

namespace tervola::acquisition {

BlockReader::BlockReader(uint32_t size)
    : size_(size),
      block_(new (std::nothrow) uint8_t[size]),
      overlapped_(new (std::nothrow) OVERLAPPED{}),
      event_(platform::CreateAutoResetEvent()) {
  // Either allocation may have failed; ok() must be checked before Read.
  if (overlapped_ != nullptr) overlapped_->hEvent = event_;
}

BlockReader::~BlockReader() {
  // A read still in flight can write the block and the record and signal the event, so freeing
  // them would corrupt reused memory.
  if (left_to_driver_) return;  // left to the driver; see the header
  delete[] block_;
  delete overlapped_;
  if (event_ != nullptr) platform::CloseHandle(event_);
}

bool BlockReader::ok() const {
  return block_ != nullptr && overlapped_ != nullptr && event_ != nullptr;
}

bool BlockReader::AwaitCompletion(uint32_t timeout_ms) {
  if (platform::IsIoComplete(overlapped_)) return true;
  // A wait that fails tells nothing: the time still passes, then the record
  // is asked.
  if (platform::WaitForEvent(event_, timeout_ms) ==
      platform::WaitResult::kFailed)
    platform::Sleep(timeout_ms);
  return platform::IsIoComplete(overlapped_);
}

// Tries the pipe reset first, then a cancel, with up to kReadEndWaitMs after each. Read still
// reports failure if the read completes here.
void BlockReader::EndAbandonedRead(HANDLE handle) {
  ResetDataPipe(handle);
  if (AwaitCompletion(kReadEndWaitMs)) return;
  platform::CancelIo(handle, overlapped_);
  left_to_driver_ = !AwaitCompletion(kReadEndWaitMs);
}

bool BlockReader::Read(HANDLE handle, uint32_t timeout_ms) {
  if (!PostRead(handle, block_, size_, overlapped_)) return false;
  if (platform::WaitForEvent(event_, timeout_ms) ==
          platform::WaitResult::kSignalled &&
      platform::IsIoComplete(overlapped_))
    return platform::IoSucceeded(overlapped_);
  EndAbandonedRead(handle);
  return false;
}

}  // namespace tervola::acquisition
