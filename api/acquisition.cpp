// Acquisition control and the data pipe.
#include "acquisition/acquisition.h"

#include "api/facade.h"
#include "link/block_reader.h"

using namespace tervola;
using api::HandleRule;

// The handle rule runs before the core's rate check. A rate of 38401 on another handle gets as far
// as the core and fails there.
BOOL TERVOLA_CALL OM_SetSampleRate(HANDLE handle, uint16_t rate) {
  return api::Run(handle, HandleRule::kRefuseInvalid,
                  [&] { return acquisition::SetSampleRate(handle, rate); });
}

BOOL TERVOLA_CALL OM_SetBufferSize(HANDLE handle, uint16_t scans) {
  return api::Run(handle, HandleRule::kRefuseInvalid,
                  [&] { return acquisition::SetBufferSize(handle, scans); });
}

BOOL TERVOLA_CALL OM_Start(HANDLE handle) {
  return api::Run(handle, HandleRule::kRefuseInvalid,
                  [&] { return acquisition::Start(handle); });
}

// Sends the stop request and nothing else; the data pipe is left to OM_ResetTransfer.
BOOL TERVOLA_CALL OM_Stop(HANDLE handle) {
  return api::Run(handle, HandleRule::kRefuseInvalid,
                  [&] { return acquisition::Stop(handle); });
}

// With -1 the lambda does not run, so the buffer and the record stay untouched. Otherwise both
// pointers go to PostRead as given.
BOOL TERVOLA_CALL OM_GetData(HANDLE handle, void* buffer, uint32_t size,
                             OVERLAPPED* overlapped) {
  return api::Run(handle, HandleRule::kRefuseInvalid, [&] {
    return link::PostRead(handle, buffer, size, overlapped);
  });
}

// Unlike the other exports here, a refused -1 goes through link::RejectInvalidHandle, which
// records the error code.
BOOL TERVOLA_CALL OM_ResetTransfer(HANDLE handle) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode,
                  [&] { return link::ResetDataPipe(handle); });
}
