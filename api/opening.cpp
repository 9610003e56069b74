// Opening, identification and the error register.
#include "api/facade.h"
#include "link/discovery.h"

using namespace tervola;
using api::HandleRule;

// Returns a constant, so it needs no exception guard.
float TERVOLA_CALL OM_GetDriverVersion(void) { return link::kDriverVersion; }

// RunOpen turns an exception into null, the same result as finding no amplifier.
HANDLE TERVOLA_CALL OM_OpenDevice(int32_t port) {
  return api::RunOpen([&] { return link::OpenByPort(port); });
}

HANDLE TERVOLA_CALL OM_OpenDeviceEx(const char* serial) {
  return api::RunOpen([&] { return link::OpenBySerial(serial); });
}

// Takes the handle's address so that the core can clear the caller's variable.
BOOL TERVOLA_CALL OM_CloseDevice(HANDLE* handle) {
  return api::Run([&] { return link::CloseDevice(handle); });
}

BOOL TERVOLA_CALL OM_GetSerial(HANDLE handle, char* buffer, uint32_t size) {
  return api::Run(handle, HandleRule::kRefuseInvalid,
                  [&] { return link::ReadSerial(handle, buffer, size); });
}

BOOL TERVOLA_CALL OM_GetLastError(uint16_t* code, char* text) {
  return api::Run([&] {
    // Both pointers are tested before the copy, which writes the text and returns the code in one
    // step.
    if (code == nullptr || text == nullptr) return false;
    *code = link::CopyLastError(text);
    return true;
  });
}
