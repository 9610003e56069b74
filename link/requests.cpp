/*
 * Fetches a single byte, cleared beforehand so that a request refused before sending also yields
 * 0.
 */
#include "link/requests.h"

#include "link/transport.h"

namespace tervola::link {

bool ReadByte(HANDLE handle, uint8_t request, uint8_t& byte) {
  byte = 0;
  return SendVendorRequest(handle, request, 0, 0,
                           protocol::Direction::kDeviceToHost, &byte, 1);
}

}  // namespace tervola::link
