/* What the C sides of the Python streaming benchmark share: the stream's
 * shape, the process's CPU time, and the amplifier set up for it. */
#ifndef C_STREAM_SETUP_H
#define C_STREAM_SETUP_H

#include <stdint.h>
#include <stdio.h>
#include <sys/resource.h>

#include "tervola.h"

enum { kChannels = 16, kRate = 38400, kBlockScans = 512, kReads = 4 };

static double CpuSeconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

/* The first amplifier with channels 1 to 16 at 38400 Hz and reads of 512
 * scans (channels gets the list); NULL after saying why. */
static HANDLE ConfiguredAmplifier(const char *program, uint8_t *channels) {
  HANDLE amp = OM_OpenDevice(1);
  for (int k = 0; k < kChannels; ++k) channels[k] = (uint8_t)(k + 1);
  if (amp == NULL || !OM_SetChannels(amp, channels, kChannels) ||
      !OM_SetSampleRate(amp, kRate) || !OM_SetBufferSize(amp, kBlockScans)) {
    fprintf(stderr, "%s: no amplifier to configure\n", program);
    return NULL;
  }
  return amp;
}

#endif
