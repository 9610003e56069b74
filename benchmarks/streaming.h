// Streaming 16 channels at 38400 Hz through OM_GetData on the virtual
// clock, with two reads in flight in the read ring, as a recording
// application keeps them: throughput, and CPU time per second of signal.
// One measurement for every backend that serves the amplifier.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "read_ring/read_ring.h"
#include "tervola.h"

namespace tervola::benchmarks {

constexpr uint16_t kRate = 38400;
constexpr uint8_t kChannels = 16;
constexpr uint16_t kScansPerBlock = 512;
constexpr int kBlocks = 750;  // 10 s of signal
constexpr double kSignalSeconds =
    static_cast<double>(kBlocks) * kScansPerBlock / kRate;

// Streams from the amplifier at port 1 of whichever backend serves it.
inline void MeasureStreaming(benchmark::State& state) {
  HANDLE handle = OM_OpenDevice(1);
  if (handle == nullptr) {
    state.SkipWithError("no amplifier");
    return;
  }
  uint8_t channels[kChannels];
  for (uint8_t i = 0; i < kChannels; ++i) channels[i] = i + 1;
  if (!OM_SetSampleRate(handle, kRate) ||
      !OM_SetChannels(handle, channels, kChannels) ||
      !OM_SetBufferSize(handle, kScansPerBlock)) {
    state.SkipWithError("configuration failed");
    return;
  }
  float checksum = 0;
  {
    read_ring::ReadRing ring(
        handle, 2,
        TERVOLA_READ_HEADER_SIZE + size_t{kScansPerBlock} * kChannels * 4);
    for (auto _ : state) {
      OM_Start(handle);
      ring.PostAll();
      for (int block = 0; block < kBlocks; ++block) {
        const read_ring::Completion read = ring.Next(3000);
        if (read.status != read_ring::ReadStatus::kSamples) {
          state.SkipWithError("a read did not complete");
          break;
        }
        float first;
        std::memcpy(&first, read.samples, sizeof first);
        checksum += first;
        if (block + 2 < kBlocks) ring.Post();
      }
      OM_Stop(handle);
      ring.EndReads();
    }
  }
  benchmark::DoNotOptimize(checksum);
  const double signal =
      kSignalSeconds * static_cast<double>(state.iterations());
  state.counters["signal_s_per_cpu_s"] =
      benchmark::Counter(signal, benchmark::Counter::kIsRate);
  state.counters["cpu_s_per_signal_s"] = benchmark::Counter(
      signal, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * kBlocks * kScansPerBlock);
  state.SetBytesProcessed(state.iterations() * kBlocks * kScansPerBlock *
                          kChannels * 4);
  OM_CloseDevice(&handle);
}

}  // namespace tervola::benchmarks
