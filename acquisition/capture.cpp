#include "capture.h"

#include <limits>

#include "block_reader.h"
#include "request_block.h"

namespace tervola::acquisition {

namespace {
constexpr uint32_t kValueSize = 4;
constexpr int32_t kMaxCaptureValues =
    (std::numeric_limits<uint32_t>::max() - link::kHeaderSize) / kValueSize;
}  // namespace

bool CaptureBlock(HANDLE handle, double* values, int32_t count) {
  if (values == nullptr || count < 0 || count > kMaxCaptureValues) return false;
  BlockReader reader(link::kHeaderSize + kValueSize * uint32_t(count));
  if (!reader.ok()) return false;

  bool captured = OM_Start(handle) != FALSE;
  if (captured) {
    captured = reader.Read(handle, kCaptureTimeoutMs);
    if (captured)
      for (int32_t i = 0; i < count; ++i)
        values[i] = link::LoadF32(reader.data() + kValueSize * i);
  }
  OM_Stop(handle);
  return captured;
}

}  // namespace tervola::acquisition
