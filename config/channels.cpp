// The channel list and the two per-channel tables.
#include <algorithm>

#include "payloads.h"
#include "platform.h"
#include "transport.h"
#include "vendor_requests.h"

namespace tervola::config {
namespace {

bool AllChannelNumbers(const uint8_t* entries, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (entries[i] > kHighestChannel) return false;
  return true;
}

bool SendChannelMap(HANDLE handle, uint8_t request, ChannelMap16 map) {
  if (handle == platform::InvalidHandle()) return false;
  if (!AllChannelNumbers(map.entry, kChannelMapSize)) return false;
  return link::SendVendorRequest(handle, request, 0, 0,
                                 link::Direction::kHostToDevice, map.entry,
                                 kChannelMapSize);
}

}  // namespace
}  // namespace tervola::config

using namespace tervola;

BOOL TERVOLA_CALL OM_SetChannels(HANDLE handle, const uint8_t* channels,
                                 uint8_t count) {
  if (handle == platform::InvalidHandle()) return FALSE;
  // The count is checked before any entry is read.
  if (count > config::kMaxListedChannels) return FALSE;
  if (channels == nullptr && count != 0) return FALSE;
  if (!config::AllChannelNumbers(channels, count)) return FALSE;
  uint8_t payload[config::kMaxListedChannels];
  std::copy_n(channels, count, payload);
  return link::AsBool(
      link::SendVendorRequest(handle, link::kRequestSetChannels, 0, 0,
                              link::Direction::kHostToDevice, payload, count));
}

BOOL TERVOLA_CALL OM_SetBipolar(HANDLE handle, ChannelMap16 partners) {
  return link::AsBool(
      config::SendChannelMap(handle, link::kRequestSetBipolar, partners));
}

BOOL TERVOLA_CALL OM_SetDRLChannel(HANDLE handle, ChannelMap16 drl) {
  return link::AsBool(
      config::SendChannelMap(handle, link::kRequestSetDrl, drl));
}
