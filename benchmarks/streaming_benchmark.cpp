// Streaming through OM_GetData with two reads in flight in the read ring, as
// a recording application keeps them.
//
// On the virtual clock, 10 s of signal as fast as it goes: the virtual
// amplifier's scans at 38400 Hz on sixteen channels (plain, with a
// band-pass and a notch on every channel) and on one channel, and beside
// them the library's own path, reads served with a ready-made block. The
// counters give CPU time per scan and signal seconds per CPU second. Then
// four amplifiers read at once on four threads against one alone, 16
// channels at 38400 Hz each: signal seconds per second of wall time.
//
// In real time, the share of one core that the whole process (library and
// virtual amplifier) takes over 8 s of a recording in reads of 512 scans,
// measured with getrusage, at 38400 Hz and at 256 Hz on sixteen channels,
// and at 38400 Hz in reads of 3840 scans. Beside them, the floor that the
// machine sets for any driver thread that completes reads: a thread that
// sleeps until each read of 512 scans at 38400 Hz falls due and then wakes
// the reading thread, doing nothing else.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "filter_design.h"
#include "streaming.h"
#include "tervola.h"
#include "virtual_session.h"

namespace tervola::benchmarks {
namespace {

using virtual_amplifier::StreamClock;

constexpr uint16_t kFastRate = 38400;
constexpr uint16_t kScansPerBlock = 512;

enum class Source { kAmplifier, kFiltered, kReadyBlock };

struct Setup {
  uint16_t rate;
  uint8_t channels;
  uint16_t scans_per_block;
  Source source = Source::kAmplifier;
};

// Opens and configures the session's amplifier at `port`; null after
// reporting why.
HANDLE OpenConfigured(benchmark::State& state, VirtualSession& session,
                      const Setup& setup, uint8_t port = 1) {
  HANDLE handle = OM_OpenDevice(port);
  if (handle == nullptr) {
    state.SkipWithError("no virtual amplifier");
    return nullptr;
  }
  std::vector<uint8_t> channels(setup.channels);
  for (uint8_t i = 0; i < setup.channels; ++i) channels[i] = i + 1;
  if (!OM_SetSampleRate(handle, setup.rate) ||
      !OM_SetChannels(handle, channels.data(), setup.channels) ||
      !OM_SetBufferSize(handle, setup.scans_per_block)) {
    state.SkipWithError("configuration failed");
    OM_CloseDevice(&handle);
    return nullptr;
  }
  virtual_amplifier::VirtualAmplifier& amp =
      session.driver().amplifier(port - 1u);
  const size_t block_bytes = size_t{setup.scans_per_block} * setup.channels * 4;
  session.driver().WithLock([&] {
    if (setup.source == Source::kFiltered) {
      // Uploaded as the coefficient requests would leave them.
      const auto bandpass =
          filter_designer::DesignBandpass(0.5, 100, 3, setup.rate);
      const auto notch = filter_designer::DesignNotch(50, 4, setup.rate);
      auto& firmware = amp.firmware().mutable_state();
      for (unsigned i = 0; i < 16; ++i) {
        firmware.bandpass[i].assign(bandpass->begin(), bandpass->end());
        firmware.notch[i].assign(notch->coefficients.begin(),
                                 notch->coefficients.end());
      }
    } else if (setup.source == Source::kReadyBlock) {
      amp.SetBlockSource([block = std::vector<uint8_t>(block_bytes, 0)](
                             const virtual_amplifier::FirmwareState& firmware,
                             uint32_t) -> std::optional<std::vector<uint8_t>> {
        if (!firmware.running) return std::nullopt;
        return block;
      });
    }
    return 0;
  });
  return handle;
}

void VirtualClockStreaming(benchmark::State& state, Setup setup) {
  VirtualSession session;
  HANDLE handle = OpenConfigured(state, session, setup);
  if (handle == nullptr) return;
  const int blocks = 10 * setup.rate / setup.scans_per_block;
  const double scans = static_cast<double>(blocks) * setup.scans_per_block;
  float checksum = 0;
  for (auto _ : state)
    if (!RecordBlocks(state, handle, setup.scans_per_block, setup.channels,
                      blocks, checksum))
      break;
  benchmark::DoNotOptimize(checksum);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["signal_s_per_cpu_s"] = benchmark::Counter(
      scans / setup.rate * iterations, benchmark::Counter::kIsRate);
  state.counters["cpu_ns_per_scan"] = benchmark::Counter(
      scans * iterations * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * blocks * setup.scans_per_block);
  OM_CloseDevice(&handle);
}

void BM_VirtualClock38400Hz16Channels(benchmark::State& state) {
  VirtualClockStreaming(state, {kFastRate, 16, kScansPerBlock});
}
void BM_VirtualClock38400Hz16ChannelsFiltered(benchmark::State& state) {
  VirtualClockStreaming(state,
                        {kFastRate, 16, kScansPerBlock, Source::kFiltered});
}
void BM_VirtualClock38400Hz1Channel(benchmark::State& state) {
  VirtualClockStreaming(state, {kFastRate, 1, kScansPerBlock});
}
void BM_ReadyBlocks38400Hz16Channels(benchmark::State& state) {
  VirtualClockStreaming(state,
                        {kFastRate, 16, kScansPerBlock, Source::kReadyBlock});
}
BENCHMARK(BM_VirtualClock38400Hz16Channels)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_VirtualClock38400Hz16ChannelsFiltered)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_VirtualClock38400Hz1Channel)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ReadyBlocks38400Hz16Channels)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// Each amplifier of `handles` read on a thread of its own, `blocks` blocks;
// the wall time in seconds, or nothing when a read did not complete.
std::optional<double> ReadAtOnce(const std::vector<HANDLE>& handles,
                                 const Setup& setup, int blocks) {
  std::atomic<bool> complete{true};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> readers;
  for (HANDLE handle : handles)
    readers.emplace_back([&, handle] {
      float checksum = 0;
      if (!ReadBlocks(handle, setup.scans_per_block, setup.channels, blocks,
                      checksum))
        complete = false;
      benchmark::DoNotOptimize(checksum);
    });
  for (std::thread& reader : readers) reader.join();
  if (!complete) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Four amplifiers read at once on four threads, and the first of them alone,
// in turn in every iteration, so that both see the same machine: 10 s of
// signal from each amplifier. Counters: signal seconds per second of wall
// time, alone and of the four together, and their ratio.
void BM_FourAmplifiersAgainstOne38400Hz16Channels(benchmark::State& state) {
  constexpr unsigned kAmplifiers = 4;
  const Setup setup{kFastRate, 16, kScansPerBlock};
  const int blocks = 10 * setup.rate / setup.scans_per_block;
  VirtualSession session(StreamClock::kVirtual, kAmplifiers);
  std::vector<HANDLE> handles;
  for (unsigned port = 1; port <= kAmplifiers; ++port) {
    HANDLE handle =
        OpenConfigured(state, session, setup, static_cast<uint8_t>(port));
    if (handle == nullptr) break;
    handles.push_back(handle);
  }
  double one_wall = 0, four_wall = 0;
  for (auto _ : state) {
    if (handles.size() != kAmplifiers) break;
    const auto one = ReadAtOnce({handles.front()}, setup, blocks);
    const auto four = ReadAtOnce(handles, setup, blocks);
    if (!one || !four) {
      state.SkipWithError("a read did not complete");
      break;
    }
    one_wall += *one;
    four_wall += *four;
  }
  const double signal_s = static_cast<double>(blocks) * setup.scans_per_block /
                          setup.rate * static_cast<double>(state.iterations());
  if (one_wall > 0 && four_wall > 0) {
    const double one = signal_s / one_wall;
    const double four = kAmplifiers * signal_s / four_wall;
    state.counters["one_signal_s_per_s"] = one;
    state.counters["four_signal_s_per_s"] = four;
    state.counters["four_to_one"] = four / one;
  }
  for (HANDLE& handle : handles) OM_CloseDevice(&handle);
}
BENCHMARK(BM_FourAmplifiersAgainstOne38400Hz16Channels)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) +
           1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A few seconds of a real-time recording; counter: percent of one core.
void RealTimeStreaming(benchmark::State& state, Setup setup) {
  constexpr int kSeconds = 8;
  VirtualSession session(StreamClock::kRealTime);
  HANDLE handle = OpenConfigured(state, session, setup);
  if (handle == nullptr) return;
  const int blocks = kSeconds * setup.rate / setup.scans_per_block;
  float checksum = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    if (!RecordBlocks(state, handle, setup.scans_per_block, setup.channels,
                      blocks, checksum))
      break;
    cpu += ProcessCpuSeconds() - cpu_before;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                          wall_before)
                .count();
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["core_percent"] = wall > 0 ? 100 * cpu / wall : 0;
  OM_CloseDevice(&handle);
}

void BM_RealTime38400Hz16Channels(benchmark::State& state) {
  RealTimeStreaming(state, {kFastRate, 16, kScansPerBlock});
}
// The same in reads of a tenth of a second, as a recorder that writes a
// file may take them: fewer wake-ups, the same synthesis.
void BM_RealTime38400Hz16ChannelsLongReads(benchmark::State& state) {
  RealTimeStreaming(state, {kFastRate, 16, 3840});
}
void BM_RealTime256Hz16Channels(benchmark::State& state) {
  RealTimeStreaming(state, {256, 16, kScansPerBlock});
}
void BM_WakeUpFloor38400HzIn512ScanReads(benchmark::State& state) {
  constexpr int kSeconds = 8;
  const int reads = kSeconds * kFastRate / kScansPerBlock;
  const auto period = std::chrono::nanoseconds(int64_t{1000000000} *
                                               kScansPerBlock / kFastRate);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable completed, timer;
    int done = 0;
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::thread driver([&] {
      auto due = std::chrono::steady_clock::now();
      std::unique_lock lock(mutex);
      for (int i = 0; i < reads; ++i) {
        due += period;
        while (timer.wait_until(lock, due) != std::cv_status::timeout) {
        }
        ++done;
        completed.notify_all();
      }
    });
    {
      std::unique_lock lock(mutex);
      for (int i = 1; i <= reads; ++i)
        completed.wait(lock, [&] { return done >= i; });
    }
    driver.join();
    cpu += ProcessCpuSeconds() - cpu_before;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                          wall_before)
                .count();
  }
  state.counters["core_percent"] = wall > 0 ? 100 * cpu / wall : 0;
}
BENCHMARK(BM_RealTime38400Hz16Channels)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_RealTime38400Hz16ChannelsLongReads)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_RealTime256Hz16Channels)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_WakeUpFloor38400HzIn512ScanReads)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace tervola::benchmarks
