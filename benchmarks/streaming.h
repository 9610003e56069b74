// Streaming through OM_GetData with two reads in flight in the read ring, as
// a recording application keeps them: one measurement for every backend
// that serves the amplifier.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "read_ring/read_ring.h"
#include "tervola.h"

namespace tervola::benchmarks {

// Records `blocks` blocks of `scans_per_block` scans of `channels` values
// from the amplifier, started for them; false when a read did not complete.
// Safe on any thread.
inline bool ReadBlocks(HANDLE handle, uint16_t scans_per_block,
                       uint8_t channels, int blocks, float& checksum) {
  const size_t block_bytes = size_t{scans_per_block} * channels * 4;
  read_ring::ReadRing ring(handle, 2, TERVOLA_READ_HEADER_SIZE + block_bytes);
  OM_Start(handle);
  ring.PostAll();
  bool complete = true;
  for (int block = 0; block < blocks; ++block) {
    const read_ring::Completion read = ring.Next(3000);
    if (read.status != read_ring::ReadStatus::kSamples) {
      complete = false;
      break;
    }
    float first;
    std::memcpy(&first, read.samples, sizeof first);
    checksum += first;
    if (block + 2 < blocks) ring.Post();
  }
  OM_Stop(handle);
  ring.EndReads();
  return complete;
}

// ReadBlocks on the benchmark's thread; false after reporting a read that
// did not complete.
inline bool RecordBlocks(benchmark::State& state, HANDLE handle,
                         uint16_t scans_per_block, uint8_t channels, int blocks,
                         float& checksum) {
  if (ReadBlocks(handle, scans_per_block, channels, blocks, checksum))
    return true;
  state.SkipWithError("a read did not complete");
  return false;
}

// 10 s of 16 channels at 38400 Hz in reads of 512 scans, from the amplifier
// at port 1 of whichever backend serves it: throughput, and CPU time per
// second of signal.
inline void MeasureStreaming(benchmark::State& state) {
  constexpr uint16_t kRate = 38400;
  constexpr uint8_t kChannels = 16;
  constexpr uint16_t kScans = 512;
  constexpr int kBlocks = 750;
  HANDLE handle = OM_OpenDevice(1);
  if (handle == nullptr) {
    state.SkipWithError("no amplifier");
    return;
  }
  uint8_t channels[kChannels];
  for (uint8_t i = 0; i < kChannels; ++i) channels[i] = i + 1;
  if (!OM_SetSampleRate(handle, kRate) ||
      !OM_SetChannels(handle, channels, kChannels) ||
      !OM_SetBufferSize(handle, kScans)) {
    state.SkipWithError("configuration failed");
    OM_CloseDevice(&handle);
    return;
  }
  float checksum = 0;
  for (auto _ : state)
    if (!RecordBlocks(state, handle, kScans, kChannels, kBlocks, checksum))
      break;
  benchmark::DoNotOptimize(checksum);
  const double signal = static_cast<double>(kBlocks) * kScans / kRate *
                        static_cast<double>(state.iterations());
  state.counters["signal_s_per_cpu_s"] =
      benchmark::Counter(signal, benchmark::Counter::kIsRate);
  state.counters["cpu_s_per_signal_s"] = benchmark::Counter(
      signal, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * kBlocks * kScans);
  OM_CloseDevice(&handle);
}

}  // namespace tervola::benchmarks
