// Which backend serves an amplifier, so that a program can show a virtual
// amplifier as one and tell a held amplifier from a missing one. Host
// build only (CMakeLists.txt leaves it out of the Windows module).
#include "api/facade.h"

using namespace tervola;

const char* tervola_backend_name(HANDLE device) {
  return api::RunOpen([&] { return platform::BackendNameOf(device); });
}

const char* tervola_active_backend_name(uint32_t position) {
  return api::RunOpen([&]() -> const char* {
    const std::vector<const char*> names = platform::ActiveBackendNames();
    return position < names.size() ? names[position] : nullptr;
  });
}

const char* tervola_member_backend_name(uint32_t member, BOOL* held) {
  return api::RunOpen([&]() -> const char* {
    const char* name = nullptr;
    const platform::MemberState state =
        platform::ProbeInterfaceClassMember(member, &name);
    if (state == platform::MemberState::kAbsent) return nullptr;
    if (held != nullptr) *held = state == platform::MemberState::kHeld;
    return name;
  });
}
