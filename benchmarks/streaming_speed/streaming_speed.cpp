// How fast the library streams, TERVOLA.DLL under Wine or libtervola.so on
// the host, through its public interface: 16 channels at 38400 Hz from the
// virtual amplifier on its virtual clock (scans arrive as fast as reads take
// them), 512-scan reads, two in flight in the read ring, as a recording
// application keeps them. Prints how many seconds of signal pass per second
// of wall-clock time and per second of the process's CPU time.
//
// A measuring program, not a test: scripts/windows-streaming-speed.sh runs
// it for each Windows build and for the host build side by side.
// Usage: streaming_speed [SECONDS]  (default 5, the least time measured)
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "read_ring/read_ring.h"
#include "tervola.h"

namespace {

constexpr uint16_t kRate = 38400;
constexpr uint8_t kChannels = 16;
constexpr uint16_t kScansPerBlock = 512;
constexpr int kBlocksPerRound = 750;  // 10 s of signal
constexpr double kSecondsPerRound =
    static_cast<double>(kBlocksPerRound) * kScansPerBlock / kRate;

double WallSeconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double CpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& time) {
    return static_cast<double>((uint64_t{time.dwHighDateTime} << 32) |
                               time.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         1e-9 * static_cast<double>(now.tv_nsec);
#endif
}

// One round of kBlocksPerRound reads; false when a read did not complete.
bool StreamRound(HANDLE amplifier, tervola::read_ring::ReadRing& ring) {
  if (!OM_Start(amplifier) || !ring.PostAll()) return false;
  bool complete = true;
  for (int block = 0; block < kBlocksPerRound && complete; ++block) {
    const tervola::read_ring::Completion read = ring.Next(3000);
    complete = read.status == tervola::read_ring::ReadStatus::kSamples;
    if (complete && block + 2 < kBlocksPerRound) ring.Post();
  }
  OM_Stop(amplifier);
  ring.EndReads();
  return complete;
}

}  // namespace

int main(int argc, char** argv) {
  const double least_seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  constexpr const char* kVirtual = "amplifiers=1;clock=virtual";
#ifdef _WIN32
  SetEnvironmentVariableA("TERVOLA_VIRTUAL", kVirtual);
#else
  setenv("TERVOLA_VIRTUAL", kVirtual, 1);
#endif
  HANDLE amplifier = OM_OpenDevice(1);
  if (amplifier == nullptr) {
    std::fprintf(stderr, "no virtual amplifier\n");
    return 1;
  }
  uint8_t channels[kChannels];
  for (uint8_t i = 0; i < kChannels; ++i) channels[i] = i + 1;
  if (!OM_SetSampleRate(amplifier, kRate) ||
      !OM_SetChannels(amplifier, channels, kChannels) ||
      !OM_SetBufferSize(amplifier, kScansPerBlock)) {
    std::fprintf(stderr, "configuration failed\n");
    return 1;
  }
  int rounds = 0;
  bool complete = true;
  double wall = 0, cpu = 0;
  {
    tervola::read_ring::ReadRing ring(
        amplifier, 2,
        TERVOLA_READ_HEADER_SIZE + size_t{kScansPerBlock} * kChannels * 4);
    // One round unmeasured, to warm up.
    complete = StreamRound(amplifier, ring);
    const double wall_start = WallSeconds(), cpu_start = CpuSeconds();
    while (complete && wall < least_seconds) {
      complete = StreamRound(amplifier, ring);
      ++rounds;
      wall = WallSeconds() - wall_start;
      cpu = CpuSeconds() - cpu_start;
    }
  }
  OM_CloseDevice(&amplifier);
  if (!complete) {
    std::fprintf(stderr, "a read did not complete\n");
    return 1;
  }
  const double signal = rounds * kSecondsPerRound;
  std::printf(
      "%s %d-bit: %.0f s of signal in %.2f s (%.2f s CPU): "
      "%.1f times real time, %.1f per CPU second\n",
#ifdef _WIN32
      "Windows",
#else
      "host",
#endif
      static_cast<int>(sizeof(void*) * 8), signal, wall, cpu, signal / wall,
      signal / cpu);
  return 0;
}
