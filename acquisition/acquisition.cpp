/*
 * Turns acquisition settings into amplifier requests on the caller's handle and keeps no state, so
 * the order of configuring, starting and stopping is the caller's to keep.
 */
#include "acquisition/acquisition.h"

#include "link/transport.h"
#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "protocol/request_block.h"
#include "protocol/vendor_requests.h"

namespace tervola::acquisition {

bool SetSampleRate(HANDLE handle, uint16_t rate) {
  if (rate > kMaxSampleRate) return false;
  return link::SendCommand(handle, protocol::kRequestSetSampleRate, rate);
}

bool SetBufferSize(HANDLE handle, uint16_t scans) {
  if (scans == 0) return false;
  uint8_t record[protocol::kTransferSizeRecordSize];
  protocol::EncodeTransferSizeRecord(record, protocol::TransferSizeFor(scans));
  // The record is both input and output of this call, so the driver may overwrite it.
  const bool driver_ok =
      platform::DeviceIoControl(handle, protocol::kIoctlTransferSize, record,
                                sizeof record, record, sizeof record,
                                nullptr) == platform::IoStatus::kCompleted;
  // Sent before the two results are combined: joining the calls with && would skip this request
  // after a driver failure.
  const bool amplifier_ok =
      link::SendCommand(handle, protocol::kRequestSetBufferSize, scans);
  return driver_ok && amplifier_ok;
}

bool Start(HANDLE handle) {
  return link::SendCommand(handle, protocol::kRequestStart, 0);
}

bool Stop(HANDLE handle) {
  return link::SendCommand(handle, protocol::kRequestStop, 0);
}

}  // namespace tervola::acquisition
