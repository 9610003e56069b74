// A second program on the emulated amplifiers, run by the USB tests while
// they hold one: opens member 0 of the door and the amplifier on port 1 as
// any program would and prints what it was told, "member held, port none"
// for example (member: opened, held or absent; port: opened or none).
#include <cstdio>

#include "platform/platform.h"
#include "tervola.h"

int main() {
  using tervola::platform::OpenInterfaceClassMember;
  HANDLE member = OpenInterfaceClassMember(0);
  const char* state = member == nullptr                ? "absent"
                      : member == INVALID_HANDLE_VALUE ? "held"
                                                       : "opened";
  if (member != nullptr && member != INVALID_HANDLE_VALUE)
    tervola::platform::CloseHandle(member);
  HANDLE port = OM_OpenDevice(1);
  std::printf("member %s, port %s\n", state, port ? "opened" : "none");
  if (port != nullptr) OM_CloseDevice(&port);
  return 0;
}
