/* The LSL outlet of the tool's sessions, for programs that acquire through
 * the library themselves (the Python package): the same two streams, the
 * same description and time stamps as `tervola stream`. No call throws;
 * failures return 0 or NULL with the reason in `error`. */
#ifndef TERVOLA_LSL_H
#define TERVOLA_LSL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tervola_lsl_outlet tervola_lsl_outlet;

/* Publishes the streams of one amplifier: `channels` labels ("EEG Fp1"),
 * a trigger value after them in each scan when `trigger`, `name` NULL or
 * empty for "tervola SERIAL", `labelscheme` NULL or "10-20". Refuses an
 * amplifier whose stream is published already (busy). */
tervola_lsl_outlet *tervola_lsl_open(const char *name, const char *serial,
                                     int rate, const char *const *labels,
                                     size_t channels, int trigger,
                                     int is_virtual, const char *labelscheme,
                                     char *error, size_t error_size);
/* A block of `scans` scans (channels, and the trigger value), the first of
 * them scan `first_scan` since the start (lost scans counted), that arrived
 * at `arrival_time` in CLOCK_MONOTONIC seconds. */
int tervola_lsl_write(tervola_lsl_outlet *outlet, const float *values,
                      size_t scans, uint64_t first_scan, double arrival_time,
                      char *error, size_t error_size);
/* A marker at scan `scan`; `time` (CLOCK_MONOTONIC seconds) is used before
 * the first block. */
void tervola_lsl_mark(tervola_lsl_outlet *outlet, const char *text,
                      uint64_t scan, double time);
/* Ends both streams and frees the outlet. */
void tervola_lsl_close(tervola_lsl_outlet *outlet);

#ifdef __cplusplus
}
#endif

#endif
