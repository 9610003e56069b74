// The one way an export runs its core: the export's handle rule first, then
// the core, with every exception stopped here. An exception (a heap failure
// deep in a call, say) makes the export fail as any other failure does: 0 or
// null, with the error register as it was.
#pragma once

#include "link/error_register.h"
#include "platform/platform.h"
#include "tervola.h"

namespace tervola::api {

// What an export does with the handle before its core runs.
enum class HandleRule {
  kAny,                // the core sees every handle
  kRefuseInvalid,      // -1 fails at once, silently
  kRefuseInvalidCode,  // -1 fails at once with TERVOLA_ERROR_INVALID_HANDLE
  kRefuseNull,         // null fails at once, silently
};

inline bool Refused(HANDLE handle, HandleRule rule) {
  switch (rule) {
    case HandleRule::kAny:
      return false;
    case HandleRule::kRefuseInvalid:
      return platform::IsInvalidHandle(handle);
    case HandleRule::kRefuseInvalidCode:
      return link::RejectInvalidHandle(handle);
    case HandleRule::kRefuseNull:
      return handle == nullptr;
  }
  return true;
}

// Runs `core` (returning bool) for an export with a boolean result.
template <typename Core>
BOOL Run(HANDLE handle, HandleRule rule, Core&& core) noexcept {
  try {
    if (Refused(handle, rule)) return FALSE;
    return core() ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

// The same for an export without a handle.
template <typename Core>
BOOL Run(Core&& core) noexcept {
  return Run(nullptr, HandleRule::kAny, static_cast<Core&&>(core));
}

// Runs `core` (returning a handle, or another pointer) for an export whose
// failure is null.
template <typename Core>
auto RunOpen(Core&& core) noexcept -> decltype(core()) {
  try {
    return core();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace tervola::api
