// The same measurements as the virtual amplifier's, over the USB backend
// against the amplifier emulated at the USB boundary (libusb, usbfs ioctls
// through umockdev): one vendor request, and streaming.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "emulated_amplifier.h"
#include "streaming.h"
#include "vendor_request.h"

namespace tervola::benchmarks {
namespace {

// The emulated amplifier on the virtual clock, named by TERVOLA_USB, for
// the length of a benchmark.
class UsbSession {
 public:
  UsbSession() : emulated_("clock=virtual") {
    setenv("TERVOLA_USB", usb_testing::kDeviceIds, 1);
  }
  ~UsbSession() { unsetenv("TERVOLA_USB"); }

 private:
  usb_testing::EmulatedAmplifiers emulated_;
};

void BM_UsbSendVendorRequest(benchmark::State& state) {
  UsbSession session;
  MeasureVendorRequest(state);
}
BENCHMARK(BM_UsbSendVendorRequest);

void BM_UsbStreaming38400Hz16Channels(benchmark::State& state) {
  UsbSession session;
  MeasureStreaming(state);
}
BENCHMARK(BM_UsbStreaming38400Hz16Channels)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace tervola::benchmarks

BENCHMARK_MAIN();
