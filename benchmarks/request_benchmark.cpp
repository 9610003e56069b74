// The cost of the request transport: one vendor request (read mode, one
// byte in) through SendVendorRequest, against the same request block handed
// straight to the virtual driver's I/O control. The run script reports the
// ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/driver_interface.h"
#include "protocol/request_block.h"
#include "protocol/vendor_requests.h"
#include "vendor_request.h"
#include "virtual_session.h"

namespace tervola::benchmarks {
namespace {

void BM_SendVendorRequest(benchmark::State& state) {
  VirtualSession session;
  MeasureVendorRequest(state);
}
BENCHMARK(BM_SendVendorRequest);

void BM_BareVirtualIoControl(benchmark::State& state) {
  VirtualSession session;
  std::shared_ptr<platform::BackendDevice> device;
  session.driver().OpenMember(0, device);
  std::vector<uint8_t> block(protocol::kHeaderSize + 1);
  protocol::EncodeVendorRequestHeader(block.data(), protocol::kRequestReadMode,
                                      0, 0, protocol::Direction::kDeviceToHost,
                                      1);
  const auto size = static_cast<uint32_t>(block.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(device->IoControl(protocol::kIoctlVendorRequest,
                                               block.data(), size, block.data(),
                                               size, nullptr));
  }
  device->Close();
}
BENCHMARK(BM_BareVirtualIoControl);

}  // namespace
}  // namespace tervola::benchmarks

BENCHMARK_MAIN();
