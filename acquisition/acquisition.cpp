#include "acquisition.h"

#include <cstring>

#include "driver_interface.h"
#include "error_register.h"
#include "platform.h"
#include "request_block.h"
#include "transport.h"
#include "vendor_requests.h"

namespace tervola::acquisition {

bool ResetDataPipe(HANDLE handle) {
  const uint8_t endpoint = link::kDataEndpoint;
  return platform::DeviceIoControl(handle, link::kIoctlPipeReset, &endpoint,
                                   sizeof endpoint, nullptr, 0,
                                   nullptr) == platform::IoStatus::kCompleted;
}

}  // namespace tervola::acquisition

using namespace tervola;

BOOL TERVOLA_CALL OM_SetSampleRate(HANDLE handle, uint16_t rate) {
  if (handle == platform::InvalidHandle()) return FALSE;
  if (rate > acquisition::kMaxSampleRate) return FALSE;
  return link::AsBool(
      link::SendCommand(handle, link::kRequestSetSampleRate, rate));
}

BOOL TERVOLA_CALL OM_SetBufferSize(HANDLE handle, uint16_t scans) {
  if (handle == platform::InvalidHandle()) return FALSE;
  if (scans == 0) return FALSE;
  // The driver first, then the amplifier, which is told even when the
  // driver refused.
  uint8_t record[link::kTransferSizeRecordSize];
  link::EncodeTransferSizeRecord(record, acquisition::TransferSizeFor(scans));
  const bool driver_ok =
      platform::DeviceIoControl(handle, link::kIoctlTransferSize, record,
                                sizeof record, record, sizeof record,
                                nullptr) == platform::IoStatus::kCompleted;
  const bool amplifier_ok =
      link::SendCommand(handle, link::kRequestSetBufferSize, scans);
  return link::AsBool(driver_ok && amplifier_ok);
}

BOOL TERVOLA_CALL OM_Start(HANDLE handle) {
  if (handle == platform::InvalidHandle()) return FALSE;
  return link::AsBool(link::SendCommand(handle, link::kRequestStart, 0));
}

BOOL TERVOLA_CALL OM_Stop(HANDLE handle) {
  if (handle == platform::InvalidHandle()) return FALSE;
  return link::AsBool(link::SendCommand(handle, link::kRequestStop, 0));
}

BOOL TERVOLA_CALL OM_GetData(HANDLE handle, void* buffer, uint32_t size,
                             OVERLAPPED* overlapped) {
  if (handle == platform::InvalidHandle()) return FALSE;
  if (buffer == nullptr || overlapped == nullptr || size < link::kHeaderSize)
    return FALSE;
  auto* block = static_cast<uint8_t*>(buffer);
  std::memset(block, 0, size);
  link::EncodeBulkReadHeader(block, size);
  // From here the buffer and the record belong to the driver until the read
  // completes or a pipe reset ends it.
  return link::AsBool(platform::DeviceIoControl(
                          handle, link::kIoctlBulkRead, block, size, block,
                          size, overlapped) != platform::IoStatus::kFailed);
}

BOOL TERVOLA_CALL OM_ResetTransfer(HANDLE handle) {
  if (handle == platform::InvalidHandle()) {
    link::SetLastErrorCode(link::ErrorCode::kInvalidHandle);
    return FALSE;
  }
  return link::AsBool(acquisition::ResetDataPipe(handle));
}
