/* Streams from the first amplifier through the read ring: 16 channels at
 * 38400 Hz for 10 s (or the seconds given), in blocks of 512 scans with
 * four reads in flight, and counts the scans that arrived and those lost
 * (missing from reads that came back short). Exits with 1 when a scan was
 * lost or the stream failed.
 *   stream [SECONDS] */
#include <stdio.h>
#include <stdlib.h>

#include "tervola.h"
#include "tervola_read_ring.h"

enum { kChannels = 16, kRate = 38400, kBlockScans = 512, kReadsInFlight = 4 };
/* Far longer than a block lasts: the amplifier has stopped sending. */
#define STALL_MS 3000u

static int Fail(const char *what) {
  uint16_t code = 0;
  char text[54] = "";
  OM_GetLastError(&code, text);
  fprintf(stderr, "stream: %s failed%s%s\n", what, code ? ": " : "", text);
  return 1;
}

/* Reads `scans` scans; returns the number lost, or -1 when the stream
 * ended early. */
static long Stream(tervola_read_ring *ring, long scans) {
  const uint32_t block_bytes = kBlockScans * kChannels * sizeof(float);
  long arrived = 0, lost = 0;
  double sum = 0;
  while (arrived + lost < scans) {
    tervola_read_block block;
    const int32_t status = tervola_read_ring_next(ring, STALL_MS, &block);
    if (status != TERVOLA_READ_SAMPLES) {
      fprintf(stderr, "stream: no block (status %d, system error %u)\n",
              (int)status, (unsigned)block.error);
      return -1;
    }
    const uint32_t bytes =
        block.bytes < block_bytes ? block.bytes : block_bytes;
    const uint32_t values = bytes / sizeof(float);
    for (uint32_t k = 0; k < values; ++k) sum += block.samples[k];
    arrived += values / kChannels;
    lost += (block_bytes - bytes) / (kChannels * sizeof(float));
    /* A read turned down comes back from tervola_read_ring_next in its
     * turn, as TERVOLA_READ_REFUSED. */
    tervola_read_ring_post(ring);
  }
  printf("%ld scans of %d channels at %d Hz, %ld lost (mean %.3g uV)\n",
         arrived, kChannels, kRate, lost,
         arrived > 0 ? sum / ((double)arrived * kChannels) : 0.0);
  return lost;
}

int main(int argc, char **argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  if (!(seconds > 0)) {
    fprintf(stderr, "usage: stream [SECONDS]\n");
    return 2;
  }
  HANDLE amp = OM_OpenDevice(1);
  if (amp == NULL) return Fail("OM_OpenDevice");
  uint8_t channels[kChannels];
  for (int k = 0; k < kChannels; ++k) channels[k] = (uint8_t)(k + 1);
  if (!OM_SetChannels(amp, channels, kChannels) ||
      !OM_SetSampleRate(amp, kRate) || !OM_SetBufferSize(amp, kBlockScans))
    return Fail("configuring");

  tervola_read_ring *ring = tervola_read_ring_create(
      amp, kReadsInFlight,
      tervola_read_ring_read_bytes(kBlockScans, kChannels));
  if (ring == NULL) return Fail("tervola_read_ring_create");
  long lost = -1;
  if (!tervola_read_ring_post_all(ring))
    Fail("posting the reads");
  else if (!OM_Start(amp))
    Fail("OM_Start");
  else
    lost = Stream(ring, (long)(seconds * kRate));
  OM_Stop(amp);
  /* Ends the reads still in flight before their memory goes. */
  tervola_read_ring_destroy(ring);
  OM_CloseDevice(&amp);
  return lost == 0 ? 0 : 1;
}
