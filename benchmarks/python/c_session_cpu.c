/* The same stream as c_stream_cpu, through the public session instead of
 * the read ring: what the session itself costs, beside what Python adds.
 *   c_session_cpu SECONDS   ->   cpu_seconds scans lost */
#include <stdio.h>
#include <stdlib.h>

#include "c_stream_setup.h"
#include "tervola_session.h"

/* Sets up one amplifier, takes blocks from a session until enough scans are accounted for, and
   prints the totals only if every step succeeded. */
int main(int argc, char **argv) {
  const uint64_t total = (uint64_t)((argc > 1 ? atof(argv[1]) : 10.0) * kRate);
  uint8_t channels[kChannels];
  HANDLE amp = ConfiguredAmplifier("c_session_cpu", channels);
  if (amp == NULL) return 1;
  tervola_session_plan plan;
  tervola_session_plan_init(&plan);
  plan.rate = kRate;
  plan.channels = channels;
  plan.channel_count = kChannels;
  plan.scans_per_read = kBlockScans;
  plan.reads_in_flight = kReads;
  char error[TERVOLA_SESSION_ERROR_SIZE] = "";
  tervola_session *session =
      tervola_session_create(&amp, 1, &plan, error, sizeof error);
  uint64_t scans = 0, lost = 0;
  /* Session creation falls before this reading, while the start, the reads and the destroy are
     measured. */
  const double began = CpuSeconds();
  int ok =
      session != NULL && tervola_session_start(session, error, sizeof error);
  /* Lost scans count toward the target, so gaps do not prolong the run: 10 s asks for 384000
     scans, or 750 full blocks of 512. */
  while (ok && scans + lost < total) {
    tervola_session_block block;
    const int32_t status = tervola_session_next(session, 3000, NULL, 0, &block);
    ok = status == TERVOLA_SESSION_SAMPLES;
    if (!ok) break;
    scans += block.scans;
    /* A running total, so it replaces the old value, whereas block.scans covers one block and is
       added. */
    lost = block.lost_total;
  }
  tervola_session_destroy(session);
  const double cpu = CpuSeconds() - began;
  OM_CloseDevice(&amp);
  if (!ok) {
    fprintf(stderr, "c_session_cpu: the stream failed %s\n", error);
    return 1;
  }
  printf("%.4f %llu %llu\n", cpu, (unsigned long long)scans,
         (unsigned long long)lost);
  return 0;
}
