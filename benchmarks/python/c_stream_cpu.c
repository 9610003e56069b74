/* The C side of the Python streaming benchmark: streams SECONDS of 16
 * channels at 38400 Hz in reads of 512 scans, four in flight, through the
 * public read ring, as Amplifier.stream does, and prints the process's CPU
 * time over the stream (from the start to the stop) and the scans read:
 *   c_stream_cpu SECONDS   ->   cpu_seconds scans lost */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "tervola.h"
#include "tervola_read_ring.h"

enum { kChannels = 16, kRate = 38400, kBlockScans = 512, kReads = 4 };

static double CpuSeconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

int main(int argc, char **argv) {
  const long total = (long)((argc > 1 ? atof(argv[1]) : 10.0) * kRate);
  HANDLE amp = OM_OpenDevice(1);
  uint8_t channels[kChannels];
  for (int k = 0; k < kChannels; ++k) channels[k] = (uint8_t)(k + 1);
  if (amp == NULL || !OM_SetChannels(amp, channels, kChannels) ||
      !OM_SetSampleRate(amp, kRate) || !OM_SetBufferSize(amp, kBlockScans)) {
    fprintf(stderr, "c_stream_cpu: no amplifier to configure\n");
    return 1;
  }
  const uint32_t block_bytes = kBlockScans * kChannels * sizeof(float);
  tervola_read_ring *ring = tervola_read_ring_create(
      amp, kReads, tervola_read_ring_read_bytes(kBlockScans, kChannels));
  long scans = 0, lost = 0;
  const double began = CpuSeconds();
  int ok = ring != NULL && tervola_read_ring_post_all(ring) && OM_Start(amp);
  while (ok && scans + lost < total) {
    tervola_read_block block;
    ok = tervola_read_ring_next(ring, 3000, &block) == TERVOLA_READ_SAMPLES;
    if (!ok) break;
    scans += block.bytes / (kChannels * sizeof(float));
    lost += (block_bytes - block.bytes) / (kChannels * sizeof(float));
    tervola_read_ring_post(ring);
  }
  OM_Stop(amp);
  tervola_read_ring_destroy(ring);
  const double cpu = CpuSeconds() - began;
  OM_CloseDevice(&amp);
  if (!ok) {
    fprintf(stderr, "c_stream_cpu: the stream failed\n");
    return 1;
  }
  printf("%.4f %ld %ld\n", cpu, scans, lost);
  return 0;
}
