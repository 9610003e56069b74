/*
 * Keeps one error code for the whole process and turns codes into fixed texts. All threads share
 * the register, so a failure on another thread can replace a code before it is read.
 */
#include "link/error_register.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "tervola.h"

namespace tervola::link {
namespace {

// Relaxed loads and stores: the last store wins, as the register promises,
// without a data race.
std::atomic<uint16_t> last_error_code{0};

// The position is the code, so entry 4 is the text of code 4, "invalid channel". The empty entries
// 7 to 10 keep the later texts in place; removing one would shift them.
constexpr const char* kMessages[] = {
    "",
    "value must be 1 or 2",
    "invalid handle",
    "to many filter coefficients",
    "invalid channel",
    "invalid mode",
    "not implemented yet",
    "",
    "",
    "",
    "",
    "invalid amplitude",
    "invalid offset",
    "invalid waveshape",
    "invalid frequency",
    "device must be in measure mode to perform this action",
    "invald hardware version",
};
constexpr uint16_t kHighestCode = sizeof kMessages / sizeof kMessages[0] - 1;

}  // namespace

void SetLastErrorCode(ErrorCode code) {
  last_error_code.store(static_cast<uint16_t>(code), std::memory_order_relaxed);
}

uint16_t LastErrorCode() {
  return last_error_code.load(std::memory_order_relaxed);
}

const char* ErrorMessage(uint16_t code) {
  return code <= kHighestCode ? kMessages[code] : "";
}

uint16_t CopyLastError(char* text) {
  // Read once into a local, so the returned code and the copied text match even if another thread
  // stores meanwhile.
  uint16_t value = LastErrorCode();
  if (value < 1 || value > kHighestCode) value = 0;
  std::strcpy(text, ErrorMessage(value));
  return value;
}

bool RejectInvalidHandle(HANDLE handle) {
  if (!platform::IsInvalidHandle(handle)) return false;
  SetLastErrorCode(ErrorCode::kInvalidHandle);
  return true;
}

}  // namespace tervola::link
