/*
 * Checks a set of filter coefficients and sends it to one channel in a single host-to-device
 * request. Both public functions run the same Upload and differ only in the request code, so the
 * checks and the payload layout are identical for the two kinds of filter.
 */
#include "filters/coefficient_upload.h"

#include <array>

#include "link/error_register.h"
#include "link/transport.h"
#include "platform/platform.h"
#include "protocol/request_block.h"
#include "protocol/vendor_requests.h"

namespace tervola::filters {
namespace {

constexpr uint8_t kMaxChannel = 16;
constexpr uint16_t kCoefficientSize = 8;

bool Upload(uint8_t request, HANDLE handle, uint8_t channel,
            const double* coefficients, uint8_t count) {
  if (platform::IsInvalidHandle(handle)) {
    link::SetLastErrorCode(link::ErrorCode::kInvalidHandle);
    return false;
  }
  if (count > kMaxCoefficients) {
    link::SetLastErrorCode(link::ErrorCode::kTooManyCoefficients);
    return false;
  }
  if (channel > kMaxChannel) {
    link::SetLastErrorCode(link::ErrorCode::kInvalidChannel);
    return false;
  }
  // A count of 0 passes with or without a pointer; the request then goes out with no payload
  // bytes.
  if (coefficients == nullptr && count != 0) return false;
  std::array<uint8_t, kMaxCoefficients * kCoefficientSize> payload{};
  // Coefficients lie 8 bytes apart, so number 2 starts at byte 16 and a full set of 18 takes 144
  // bytes, the whole array. The count check above keeps this loop inside it.
  for (uint8_t k = 0; k < count; ++k)
    protocol::StoreF64(payload.data() + k * kCoefficientSize, coefficients[k]);
  return link::SendVendorRequest(
      handle, request, channel, 0, protocol::Direction::kHostToDevice,
      payload.data(), static_cast<uint16_t>(count * kCoefficientSize));
}

}  // namespace

bool UploadBandpassCoefficients(HANDLE handle, uint8_t channel,
                                const double* coefficients, uint8_t count) {
  return Upload(protocol::kRequestLoadBandpass, handle, channel, coefficients,
                count);
}

bool UploadNotchCoefficients(HANDLE handle, uint8_t channel,
                             const double* coefficients, uint8_t count) {
  return Upload(protocol::kRequestLoadNotch, handle, channel, coefficients,
                count);
}

}  // namespace tervola::filters
