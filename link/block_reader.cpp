/*
 * Takes data from the bulk pipe with overlapped reads. PostRead just starts a read; BlockReader
 * adds its own block, record and event, waits for the completion and, when that does not come in
 * time, tries to force the read to an end. Check ok() after construction, as a failed allocation
 * is reported in no other way.
 */
#include "link/block_reader.h"

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "protocol/request_block.h"

namespace tervola::link {

bool PostRead(HANDLE handle, void* buffer, uint32_t size,
              OVERLAPPED* overlapped) {
  if (buffer == nullptr || overlapped == nullptr ||
      size < protocol::kHeaderSize)
    return false;
  auto* block = static_cast<uint8_t*>(buffer);
  std::memset(block, 0, size);
  protocol::EncodeBulkReadHeader(block, size);
  // The same block is input and output: the header goes out in it, and the data comes back behind
  // the header.
  return platform::DeviceIoControl(handle, protocol::kIoctlBulkRead, block,
                                   size, block, size,
                                   overlapped) != platform::IoStatus::kFailed;
}

bool ResetDataPipe(HANDLE handle) {
  const uint8_t endpoint = protocol::kDataEndpoint;
  return platform::DeviceIoControl(handle, protocol::kIoctlPipeReset, &endpoint,
                                   sizeof endpoint, nullptr, 0,
                                   nullptr) == platform::IoStatus::kCompleted;
}

BlockReader::BlockReader(uint32_t size)
    : size_(size),
      block_(new (std::nothrow) uint8_t[size]),
      overlapped_(new (std::nothrow) OVERLAPPED{}),
      event_(platform::CreateAutoResetEvent()) {
  if (overlapped_ != nullptr) overlapped_->hEvent = event_;
}

BlockReader::~BlockReader() {
  if (left_to_driver_) return;  // left to the driver; see the header
  delete[] block_;
  delete overlapped_;
  if (event_ != nullptr) platform::CloseHandle(event_);
}

bool BlockReader::ok() const {
  return block_ != nullptr && overlapped_ != nullptr && event_ != nullptr;
}

bool BlockReader::AwaitCompletion(uint32_t timeout_ms) {
  // Asked before waiting because the event resets itself: an earlier wait may have used up the
  // signal, and a new one would then last the full time-out.
  if (platform::IsIoComplete(overlapped_)) return true;
  // A wait that fails tells nothing: the time still passes, then the record
  // is asked.
  if (platform::WaitForEvent(event_, timeout_ms) ==
      platform::WaitResult::kFailed)
    platform::Sleep(timeout_ms);
  return platform::IsIoComplete(overlapped_);
}

// Can take two full waits, about 2 seconds, on top of the caller's time-out. The reset's own
// result is not needed, since the wait shows whether the read ended.
void BlockReader::EndAbandonedRead(HANDLE handle) {
  ResetDataPipe(handle);
  if (AwaitCompletion(kReadEndWaitMs)) return;
  platform::CancelIo(handle, overlapped_);
  left_to_driver_ = !AwaitCompletion(kReadEndWaitMs);
}

bool BlockReader::Read(HANDLE handle, uint32_t timeout_ms) {
  if (!PostRead(handle, block_, size_, overlapped_)) return false;
  // A signal counts only together with a completed record; a signal alone leads to the read being
  // ended as after a time-out.
  if (platform::WaitForEvent(event_, timeout_ms) ==
          platform::WaitResult::kSignalled &&
      platform::IsIoComplete(overlapped_))
    return platform::IoSucceeded(overlapped_);
  EndAbandonedRead(handle);
  return false;
}

}  // namespace tervola::link
