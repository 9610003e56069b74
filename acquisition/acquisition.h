// Acquisition control and the data pipe, as the rest of the library uses
// them.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::acquisition {

// Highest sampling rate the amplifier accepts, in samples per second.
constexpr uint16_t kMaxSampleRate = 38400;

// The driver's transfer size for a buffer of `scans` scans: the smallest
// multiple of 512 bytes strictly above scans x 64 (one scan of 16 channels
// of 4-byte values), whatever the channel list.
constexpr uint32_t kTransferGranule = 512;
constexpr uint32_t kBytesPerFullScan = 64;
constexpr uint32_t TransferSizeFor(uint16_t scans) {
  return (uint32_t{scans} * kBytesPerFullScan / kTransferGranule + 1) *
         kTransferGranule;
}

// Resets the data endpoint's pipe, which ends a pending bulk read. True
// when the driver accepted the reset.
bool ResetDataPipe(HANDLE handle);

}  // namespace tervola::acquisition
