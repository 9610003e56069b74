#include "config/controller.h"

#include <cstring>
#include <memory>
#include <new>

#include "config/mode.h"
#include "filters/coefficient_upload.h"
#include "link/block_reader.h"
#include "link/error_register.h"
#include "link/transport.h"
#include "platform/platform.h"
#include "protocol/payloads.h"
#include "protocol/vendor_requests.h"

namespace tervola::config {

static_assert(kScaleReadBlockSize ==
              protocol::kHeaderSize + protocol::kScaleTableSize);

bool SendControllerCommand(HANDLE handle, uint8_t sub_command,
                           const uint8_t* data, uint8_t length) {
  if (platform::IsInvalidHandle(handle)) return false;
  if (data == nullptr && length != 0) return false;
  const uint16_t size = uint16_t{length} + 1;
  std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[size]);
  if (!payload) return false;
  payload[0] = sub_command;
  if (length != 0) std::memcpy(payload.get() + 1, data, length);
  return link::SendVendorRequest(handle, protocol::kRequestControllerCommand, 0,
                                 0, protocol::Direction::kHostToDevice,
                                 payload.get(), size);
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
      // The ground groups exactly as their own call sets them, handle rule
      // included.
      if (link::RejectInvalidHandle(handle)) return false;
      GroupFlags groups;
      std::memcpy(&groups, arguments[2], sizeof groups);
      return SetGround(handle, groups);
    }
    case kRouting: {
      uint8_t payload[protocol::kRoutingPayloadSize];
      std::memcpy(payload, arguments[2], sizeof payload);
      return link::SendVendorRequest(handle, protocol::kRequestRouting, 0, 0,
                                     protocol::Direction::kHostToDevice,
                                     payload, sizeof payload);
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

bool StoreScale(HANDLE handle, const ScaleTable& table) {
  uint8_t payload[protocol::kScaleStorePayloadSize];
  protocol::EncodeScaleStorePayload(table, payload);
  const bool stored = link::SendVendorRequest(
      handle, protocol::kRequestControllerCommand, 0, 0,
      protocol::Direction::kHostToDevice, payload, sizeof payload);
  // The amplifier writes the table to its memory meanwhile; the pause is
  // kept after a failure too.
  platform::Sleep(kScaleStoreSettleMs);
  return stored;
}

bool ReadScale(HANDLE handle, ScaleTable& table) {
  if (!SendControllerCommand(handle, protocol::kControllerReadScale, nullptr,
                             0))
    return false;
  // The table comes back through the data pipe.
  link::BlockReader reader(kScaleReadBlockSize);
  if (!reader.ok() || !reader.Read(handle, kScaleReadTimeoutMs)) return false;
  table = protocol::DecodeScaleTable(reader.data());
  platform::Sleep(kScaleReadSettleMs);
  return true;
}

bool RunVendorCommand(int32_t count, void** arguments) {
  if (count == 0 || arguments == nullptr || arguments[0] == nullptr)
    return false;
  const int32_t command = *static_cast<const int32_t*>(arguments[0]);
  // An unknown command, or a count that does not match it: no entry beyond
  // 0 is read.
  if (count != ArgumentCount(command)) return false;
  if (arguments[1] == nullptr) return false;
  const HANDLE handle = *static_cast<const HANDLE*>(arguments[1]);
  return RunCommand(command, handle, arguments);
}

}  // namespace tervola::config
