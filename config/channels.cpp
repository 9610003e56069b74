/*
 * Checks channel numbers and sends them to the amplifier as vendor requests. SetChannels takes a
 * list of variable length, while the two map setters share SendChannelMap and differ only in the
 * request code. All checks come before the send, so a refused call sends nothing.
 */
#include "config/channels.h"

#include <algorithm>

#include "link/transport.h"
#include "protocol/payloads.h"
#include "protocol/vendor_requests.h"

namespace tervola::config {
namespace {

// Entry 0 passes. With a count of 0 the pointer is not touched, so a null list is fine then.
bool AllChannelNumbers(const uint8_t* entries, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (entries[i] > protocol::kHighestChannel) return false;
  return true;
}

bool SendChannelMap(HANDLE handle, uint8_t request, const ChannelMap16& map) {
  if (!AllChannelNumbers(map.entry, protocol::kChannelMapSize)) return false;
  uint8_t payload[protocol::kChannelMapSize];
  std::copy_n(map.entry, protocol::kChannelMapSize, payload);
  return link::SendVendorRequest(handle, request, 0, 0,
                                 protocol::Direction::kHostToDevice, payload,
                                 protocol::kChannelMapSize);
}

}  // namespace

bool SetChannels(HANDLE handle, const uint8_t* channels, uint8_t count) {
  // This limit also keeps the copy below inside the fixed payload array. For a count of 2 only two
  // bytes are filled and sent.
  if (count > protocol::kMaxListedChannels) return false;
  if (channels == nullptr && count != 0) return false;
  if (!AllChannelNumbers(channels, count)) return false;
  uint8_t payload[protocol::kMaxListedChannels];
  std::copy_n(channels, count, payload);
  return link::SendVendorRequest(handle, protocol::kRequestSetChannels, 0, 0,
                                 protocol::Direction::kHostToDevice, payload,
                                 count);
}

bool SetBipolar(HANDLE handle, const ChannelMap16& partners) {
  return SendChannelMap(handle, protocol::kRequestSetBipolar, partners);
}

bool SetDrlChannels(HANDLE handle, const ChannelMap16& drl) {
  return SendChannelMap(handle, protocol::kRequestSetDrl, drl);
}

}  // namespace tervola::config
