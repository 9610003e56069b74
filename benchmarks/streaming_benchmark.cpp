// Streaming on the virtual amplifier (streaming.h).
#include "streaming.h"
#include "virtual_session.h"

namespace tervola::benchmarks {
namespace {

void BM_Streaming38400Hz16Channels(benchmark::State& state) {
  VirtualSession session;
  MeasureStreaming(state);
}
BENCHMARK(BM_Streaming38400Hz16Channels)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace tervola::benchmarks
