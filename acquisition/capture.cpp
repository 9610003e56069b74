/*
 * Captures one block synchronously: the reader is obtained first, then acquisition is started,
 * read and stopped.
 */
#include "acquisition/capture.h"

#include <limits>

#include "acquisition/acquisition.h"
#include "link/block_reader.h"
#include "protocol/request_block.h"

namespace tervola::acquisition {

namespace {
constexpr uint32_t kValueSize = 4;
// Keeps the 32-bit byte size from wrapping. With a 38-byte header the limit is 1073741814 values,
// giving 4294967294 bytes.
constexpr int32_t kMaxCaptureValues =
    (std::numeric_limits<uint32_t>::max() - protocol::kHeaderSize) / kValueSize;
}  // namespace

bool CaptureBlock(HANDLE handle, double* values, int32_t count) {
  // A count of 0 passes and reads the header alone.
  if (values == nullptr || count < 0 || count > kMaxCaptureValues) return false;
  link::BlockReader reader(protocol::kHeaderSize +
                           kValueSize * uint32_t(count));
  if (!reader.ok()) return false;

  bool captured = Start(handle);
  if (captured) {
    captured = reader.Read(handle, kCaptureTimeoutMs);
    if (captured)
      for (int32_t i = 0; i < count; ++i)
        values[i] = protocol::LoadF32(reader.data() + kValueSize * i);
  }
  // The result is ignored, so a failed stop does not discard values already captured.
  Stop(handle);
  return captured;
}

}  // namespace tervola::acquisition
