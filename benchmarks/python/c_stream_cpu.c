/* The C side of the Python streaming benchmark: streams SECONDS of 16
 * channels at 38400 Hz in reads of 512 scans, four in flight, through the
 * public read ring, as Amplifier.stream does, and prints the process's CPU
 * time over the stream (from the start to the stop) and the scans read:
 *   c_stream_cpu SECONDS   ->   cpu_seconds scans lost */
#include <stdio.h>
#include <stdlib.h>

#include "c_stream_setup.h"
#include "tervola_read_ring.h"

int main(int argc, char **argv) {
  const long total = (long)((argc > 1 ? atof(argv[1]) : 10.0) * kRate);
  uint8_t channels[kChannels];
  HANDLE amp = ConfiguredAmplifier("c_stream_cpu", channels);
  if (amp == NULL) return 1;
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
