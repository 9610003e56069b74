// One vendor request (read mode, one byte in) through SendVendorRequest to
// the first member of whichever backend serves it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "link/transport.h"
#include "platform/platform.h"
#include "protocol/request_block.h"
#include "protocol/vendor_requests.h"

namespace tervola::benchmarks {

inline void MeasureVendorRequest(benchmark::State& state) {
  HANDLE handle = platform::OpenInterfaceClassMember(0);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    state.SkipWithError("no amplifier");
    return;
  }
  uint8_t mode = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        link::SendVendorRequest(handle, protocol::kRequestReadMode, 0, 0,
                                protocol::Direction::kDeviceToHost, &mode, 1));
  }
  platform::CloseHandle(handle);
}

}  // namespace tervola::benchmarks
