// The channel list and the two per-channel tables.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::config {

// Request 0xB9 with `count` channel numbers. False, with nothing sent, for
// more than 16 entries (checked before any entry is read), a null list with
// a count above 0, or an entry above 16.
bool SetChannels(HANDLE handle, const uint8_t* channels, uint8_t count);

// Requests 0xC8 (bipolar partners) and 0xCC (driven right leg): sixteen
// entries, each at most 16, else false with nothing sent.
bool SetBipolar(HANDLE handle, const ChannelMap16& partners);
bool SetDrlChannels(HANDLE handle, const ChannelMap16& drl);

}  // namespace tervola::config
