#include "controller.h"

#include <cstring>
#include <memory>
#include <new>

#include "block_reader.h"
#include "coefficient_upload.h"
#include "payloads.h"
#include "platform.h"
#include "transport.h"
#include "vendor_requests.h"

namespace tervola::config {

static_assert(kScaleReadBlockSize == link::kHeaderSize + kScaleTableSize);

bool SendControllerCommand(HANDLE handle, uint8_t sub_command,
                           const uint8_t* data, uint8_t length) {
  if (handle == platform::InvalidHandle()) return false;
  if (data == nullptr && length != 0) return false;
  const uint16_t size = uint16_t{length} + 1;
  std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[size]);
  if (!payload) return false;
  payload[0] = sub_command;
  if (length != 0) std::memcpy(payload.get() + 1, data, length);
  return link::SendVendorRequest(handle, link::kRequestControllerCommand, 0, 0,
                                 link::Direction::kHostToDevice, payload.get(),
                                 size);
}

namespace {

// The commands of OM_VR and the argument count each takes.
enum Command : int32_t {
  kUploadBandpass = 1,
  kSetGround = 2,
  kRouting = 3,
  kControllerCommand = 4,
};

int32_t ArgumentCount(int32_t command) {
  switch (command) {
    case kUploadBandpass:
    case kControllerCommand:
      return 5;
    case kSetGround:
    case kRouting:
      return 3;
    default:
      return 0;  // unknown; 0 is never a valid count
  }
}

// Entry 2 and entry 4 point to the command's arguments; entry 3 is an
// array, needed only when entry 4's count is not 0.
bool RunCommand(int32_t command, HANDLE handle, void** arguments) {
  if (arguments[2] == nullptr) return false;
  switch (command) {
    case kUploadBandpass: {
      if (arguments[4] == nullptr) return false;
      const uint8_t count = *static_cast<const uint8_t*>(arguments[4]);
      const auto* coefficients = static_cast<const double*>(arguments[3]);
      if (coefficients == nullptr && count != 0) return false;
      return filters::UploadBandpassCoefficients(
          handle, *static_cast<const uint8_t*>(arguments[2]), coefficients,
          count);
    }
    case kSetGround: {
      GroupFlags groups;
      std::memcpy(&groups, arguments[2], sizeof groups);
      return OM_SetGround(handle, groups) != FALSE;
    }
    case kRouting: {
      uint8_t payload[kRoutingPayloadSize];
      std::memcpy(payload, arguments[2], sizeof payload);
      return link::SendVendorRequest(handle, link::kRequestRouting, 0, 0,
                                     link::Direction::kHostToDevice, payload,
                                     sizeof payload);
    }
    case kControllerCommand: {
      if (arguments[4] == nullptr) return false;
      return SendControllerCommand(handle,
                                   *static_cast<const uint8_t*>(arguments[2]),
                                   static_cast<const uint8_t*>(arguments[3]),
                                   *static_cast<const uint8_t*>(arguments[4]));
    }
  }
  return false;
}

}  // namespace
}  // namespace tervola::config

using namespace tervola;

BOOL TERVOLA_CALL OM_SetScale(HANDLE handle, const ScaleTable* table) {
  if (handle == nullptr || table == nullptr) return FALSE;
  uint8_t payload[config::kScaleStorePayloadSize];
  config::EncodeScaleStorePayload(*table, payload);
  const bool stored = link::SendVendorRequest(
      handle, link::kRequestControllerCommand, 0, 0,
      link::Direction::kHostToDevice, payload, sizeof payload);
  // The amplifier writes the table to its memory meanwhile; the pause is
  // kept after a failure too.
  platform::Sleep(config::kScaleStoreSettleMs);
  return link::AsBool(stored);
}

BOOL TERVOLA_CALL OM_GetScale(HANDLE handle, ScaleTable* table) {
  if (handle == nullptr || table == nullptr) return FALSE;
  if (!config::SendControllerCommand(handle, link::kControllerReadScale,
                                     nullptr, 0))
    return FALSE;
  // The table comes back through the data pipe.
  acquisition::BlockReader reader(config::kScaleReadBlockSize);
  if (!reader.ok() || !reader.Read(handle, config::kScaleReadTimeoutMs))
    return FALSE;
  *table = config::DecodeScaleTable(reader.data());
  platform::Sleep(config::kScaleReadSettleMs);
  return TRUE;
}

BOOL TERVOLA_CALL OM_VR(int32_t count, void** arguments, int32_t /*reserved1*/,
                        int32_t /*reserved2*/) {
  if (count == 0 || arguments == nullptr || arguments[0] == nullptr)
    return FALSE;
  const int32_t command = *static_cast<const int32_t*>(arguments[0]);
  // An unknown command, or a count that does not match it: no entry beyond
  // 0 is read.
  if (count != config::ArgumentCount(command)) return FALSE;
  if (arguments[1] == nullptr) return FALSE;
  const HANDLE handle = *static_cast<const HANDLE*>(arguments[1]);
  return link::AsBool(config::RunCommand(command, handle, arguments));
}
