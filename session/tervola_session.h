/**
 * @file tervola_session.h
 * @brief One acquisition session over open amplifiers, block by block, and
 * the clock fit of scan index to host time.
 *
 * A session takes open amplifier handles (OM_OpenDevice, OM_OpenDeviceEx;
 * the first drives), applies one plan to each (channels, rate, filters,
 * mode, groups, trigger line), starts them and reads their samples with
 * several reads in flight. The application takes the blocks in order with
 * one blocking call, which runs the session's read loop on the
 * application's thread: with one amplifier its reads are waited for there,
 * with several each amplifier's reads are taken on a thread of their own
 * (so that each one's arrival times tell of its clock) and put together
 * by scan index:
 *
 * @code
 *     tervola_session_plan plan;
 *     tervola_session_plan_init(&plan);
 *     uint8_t channels[] = {1, 2, 3};
 *     plan.channels = channels;
 *     plan.channel_count = 3;
 *     char error[TERVOLA_SESSION_ERROR_SIZE];
 *     tervola_session *session =
 *         tervola_session_create(&amp, 1, &plan, error, sizeof error);
 *     if (!session || !tervola_session_configure(session, error, sizeof error)
 *         || !tervola_session_start(session, error, sizeof error))
 *       fail(error);
 *     tervola_session_block block;
 *     while (tervola_session_next(session, 1000, NULL, 0, &block) <=
 *            TERVOLA_SESSION_TIMED_OUT)
 *       if (block.status == TERVOLA_SESSION_SAMPLES)
 *         use(block.values, block.scans, block.first_scan_time);
 *     tervola_session_stop(session, error, sizeof error);
 *     tervola_session_destroy(session);
 * @endcode
 *
 * The session owns the rules of how an acquisition ends: a stop request, a
 * stall (no read completes in time: four reads' worth of scans, and at
 * least two seconds), an unplugged amplifier (a read refused or failed).
 * It fits a straight line of scan index to host time through the blocks'
 * arrival times (least squares), so that every scan has a time on the
 * host's monotonic clock as steady as the amplifier's; the same fit is also
 * to be had on its own (tervola_scan_clock).
 *
 * Counting. Scans count from 0 at the start; scans lost (a read that came
 * back short) keep their place in the count, so first_scan of a block is
 * the previous block's first_scan and scans plus the scans lost between.
 *
 * Times are host monotonic seconds: CLOCK_MONOTONIC on Linux, the clock of
 * tervola_session_host_time (and of Python's time.monotonic).
 *
 * The library is libtervola_session.so beside libtervola.so, whose exports
 * it calls. None of its functions raises an exception or aborts: failures
 * are results. Where a function takes an error buffer (error, error_size),
 * it writes a NUL-terminated message into it on failure, cut to fit;
 * either may be null and 0.
 *
 * Threads. tervola_session_next is called by one thread at a time, often
 * enough that the reads in flight cover the time between two calls (a
 * read not posted again in time loses scans at the amplifier);
 * tervola_session_stop, tervola_session_mark and the clock calls may be
 * called from any thread, also while another waits in tervola_session_next
 * (a stop then waits for that call to return, within a tenth of a second).
 * The other calls are made by one thread, not at the same time as next.
 * A scan clock is used by one thread at a time.
 */
#ifndef TERVOLA_SESSION_H
#define TERVOLA_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include "tervola.h"

#if !defined(_WIN32) && defined(TERVOLA_BUILDING_SESSION)
#define TERVOLA_SESSION_EXPORT __attribute__((visibility("default")))
#else
#define TERVOLA_SESSION_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Room enough for every message the session writes. */
#define TERVOLA_SESSION_ERROR_SIZE 256u
/** The most amplifiers in one session (the library serves so many). */
#define TERVOLA_SESSION_MAX_AMPLIFIERS 4u
/** The most reads a session keeps in flight. */
#define TERVOLA_SESSION_MAX_READS 64u

/** A session: made by tervola_session_create. */
typedef struct tervola_session tervola_session;

/** What the session sets up on each amplifier, and how it reads. */
typedef struct tervola_session_plan {
  /** Samples per second, 1 to 38400. */
  uint32_t rate;
  /** The recorded channels, 1 to 16, each once, in scan order; the array
   * is copied by tervola_session_create. */
  const uint8_t *channels;
  /** Entries of channels, 1 to 16. */
  uint32_t channel_count;
  /** The band-pass filter of every recorded channel: a catalogue index
   * (OM_GetFilterSpec), -1 for none. */
  int32_t bandpass;
  /** The notch filter of every recorded channel: a catalogue index
   * (OM_GetNotchSpec), -1 for none. */
  int32_t notch;
  /** The operating mode as OM_SetMode numbers it (0: measure mode). */
  uint8_t mode;
  /** The grounded groups; set in measure mode only. */
  GroupFlags ground;
  /** The groups on the reference; set in measure mode only. */
  GroupFlags reference;
  /** Nonzero: each scan ends with one more value, the four digital lines
   * as a number from 0 to 15 (the trigger line). */
  int32_t trigger;
  /** The signal generator's settings, copied; null leaves it as it is. */
  const DacSettings *generator;
  /** Each read brings 1/reads_per_second of a second of scans (at least
   * one scan). */
  uint32_t reads_per_second;
  /** Reads kept in flight, 1 to TERVOLA_SESSION_MAX_READS: together they
   * cover the time the application may dwell on a block. */
  uint32_t reads_in_flight;
  /** Scans per read, 1 to 65535, in place of rate / reads_per_second; 0:
   * from reads_per_second. */
  uint32_t scans_per_read;
  /** Nonzero with several amplifiers: each one's trigger value follows the
   * channels, in the order of the handles (implies trigger). */
  int32_t trigger_of_each;
} tervola_session_plan;

/** What tervola_session_next found. Each status above TIMED_OUT ends the
 * session: next returns it again from then on. */
typedef enum tervola_session_status {
  /** A block: its scans and their timing are in the block. */
  TERVOLA_SESSION_SAMPLES = 0,
  /** No block within the time given; the session goes on. */
  TERVOLA_SESSION_TIMED_OUT = 1,
  /** The session was stopped (or never started), and every block it read
   * has been handed out. */
  TERVOLA_SESSION_ENDED = 2,
  /** No read completed in time: the amplifier stopped sending samples. */
  TERVOLA_SESSION_STALLED = 3,
  /** A read was refused or failed: the amplifier was unplugged or stopped
   * answering. */
  TERVOLA_SESSION_UNPLUGGED = 4,
  /** Starting or stopping the amplifiers failed, or the session could not
   * read (the message says which). */
  TERVOLA_SESSION_FAILED = 5,
  /** The caller's buffer is smaller than the next block (block.scans says
   * how many scans it has); the block stays the next. */
  TERVOLA_SESSION_TOO_SMALL = 6,
  /** The amplifiers' clocks drift apart: they are not in step (a follower's
   * slave switch is off or the sync cable is out); the message says which. */
  TERVOLA_SESSION_OUT_OF_STEP = 7
} tervola_session_status;

/** One block handed out by tervola_session_next. */
typedef struct tervola_session_block {
  /** A tervola_session_status. */
  int32_t status;
  /** With TERVOLA_SESSION_SAMPLES: scans x values_per_scan values in µV,
   * scan after scan in the order of the channel list, the trigger value
   * last; the caller's buffer, or the session's copy, valid until the next
   * call of tervola_session_next or tervola_session_destroy. Otherwise
   * null. */
  const float *values;
  /** The block's scans (with TERVOLA_SESSION_TOO_SMALL: those of the block
   * that did not fit); otherwise 0. */
  uint32_t scans;
  /** Values of one scan: the channels, and the trigger value. */
  uint32_t values_per_scan;
  /** The index of the first scan since the start. */
  uint64_t first_scan;
  /** Scans lost right before this block. */
  uint64_t lost_before;
  /** Scans lost since the start, up to this block. */
  uint64_t lost_total;
  /** Scans missing right after it: its read came back short. They are the
   * next block's lost_before. */
  uint64_t lost_after;
  /** Host monotonic seconds when its read completed, just after its last
   * scan. */
  double arrival_time;
  /** The clock fit's time of first_scan, with this block's arrival in
   * the fit. */
  double first_scan_time;
  /** With a status that ends the session: what ended it, in words (empty
   * for TERVOLA_SESSION_ENDED); otherwise "". Valid until
   * tervola_session_destroy. Never null. */
  const char *message;
} tervola_session_block;

/** A marker placed on the scan clock (tervola_session_next_marker). */
typedef struct tervola_session_marker {
  /** The scan it belongs to: the scan whose fitted time is nearest to
   * time; the next scan while no block has arrived. */
  uint64_t scan;
  /** The host monotonic seconds it was given. */
  double time;
  /** Its text, UTF-8 (invalid sequences replaced); valid until the next
   * call of tervola_session_next_marker or tervola_session_destroy. */
  const char *text;
} tervola_session_marker;

/** Fills plan with the defaults: 512 Hz, no channel, no filters, measure
 * mode, no groups, no trigger line, 8 reads a second, 4 in flight. */
TERVOLA_SESSION_EXPORT void tervola_session_plan_init(
    tervola_session_plan *plan);

/**
 * A session over amplifier_count open amplifier handles (the first
 * drives), with the plan, copied. The handles stay the caller's: they must
 * outlive the session and are not closed by it. Nothing is sent to the
 * amplifiers. Null with the reason in error when the plan is not valid,
 * there are no or more than TERVOLA_SESSION_MAX_AMPLIFIERS handles, a handle
 * is null or memory is short. Does not block.
 */
TERVOLA_SESSION_EXPORT tervola_session *tervola_session_create(
    const HANDLE *amplifiers, uint32_t amplifier_count,
    const tervola_session_plan *plan, char *error, size_t error_size);

/**
 * Applies the plan to every amplifier in order: channels, rate, trigger
 * line, the transfer buffer size of one read, the filters, no bipolar
 * derivations, the mode, the generator, the groups. Nonzero on success; 0
 * with "<what> failed[: <the library's reason>]" in error. Blocks for the
 * calls' requests (a few milliseconds each). An application that set the
 * amplifiers up itself may start without it, when the plan says what they
 * are set to (channels, rate, trigger line, and OM_SetBufferSize with the
 * scans of one read). Refused while the session runs.
 */
TERVOLA_SESSION_EXPORT int tervola_session_configure(tervola_session *session,
                                                     char *error,
                                                     size_t error_size);

/**
 * Posts the reads and starts the amplifiers (the others before the
 * first, which they wait for on the cable); with several amplifiers, starts
 * a thread for each one's reads. From then on the reads are taken by
 * tervola_session_next. Nonzero when the session runs or has ended at once;
 * a failure to start the amplifiers then comes out of tervola_session_next
 * as TERVOLA_SESSION_FAILED. 0 with the reason in error when the session ran
 * already or was stopped (a session runs once) or memory is short. Blocks for
 * the start requests (a few milliseconds each).
 */
TERVOLA_SESSION_EXPORT int tervola_session_start(tervola_session *session,
                                                 char *error,
                                                 size_t error_size);

/**
 * Waits up to timeout_ms milliseconds (at least one) for the next block and
 * returns what it found, a tervola_session_status, also stored in block
 * (which must not be null). With values null the block's values are the session's copy;
 * with a buffer of capacity floats they are copied into it (at most
 * tervola_session_block_capacity floats are needed). Blocks come in the
 * order they were read; while the application handles one, the driver
 * fills the reads in flight, and the next call takes and posts them again:
 * a read not posted in time loses scans at the amplifier. After a stop, the
 * blocks read before the amplifiers stopped are still handed out, then
 * TERVOLA_SESSION_ENDED. A program that wants to see a signal calls it
 * with short time-outs in a loop. Null session: TERVOLA_SESSION_FAILED.
 */
TERVOLA_SESSION_EXPORT int32_t tervola_session_next(
    tervola_session *session, uint32_t timeout_ms, float *values,
    size_t capacity, tervola_session_block *block);

/** The most floats of one block: scans of one read x values per scan; 0
 * for a null session. Does not block. */
TERVOLA_SESSION_EXPORT size_t
tervola_session_block_capacity(const tervola_session *session);

/**
 * A marker: text (UTF-8, NUL-terminated, copied) at host_time (host
 * monotonic seconds), placed on the scan clock before the next block is
 * read. Nonzero when taken; 0 for a null session or text. Does not block.
 */
TERVOLA_SESSION_EXPORT int tervola_session_mark(tervola_session *session,
                                                const char *text,
                                                double host_time);

/**
 * The next marker placed before a block that tervola_session_next has
 * handed out (or before the session ended), in the order they were
 * given: nonzero and the marker; 0 when there is none. Does not block.
 */
TERVOLA_SESSION_EXPORT int tervola_session_next_marker(
    tervola_session *session, tervola_session_marker *marker);

/** The fitted host time of scan (0 before the first block). Does not
 * block. */
TERVOLA_SESSION_EXPORT double tervola_session_time_of(
    const tervola_session *session, uint64_t scan);

/** The scan at host_time on the fit, fractional (0 before the first
 * block). Does not block. */
TERVOLA_SESSION_EXPORT double tervola_session_scan_at(
    const tervola_session *session, double host_time);

/** The fitted rate in scans per second; the plan's rate until two blocks
 * fit a line. Does not block. */
TERVOLA_SESSION_EXPORT double tervola_session_rate(
    const tervola_session *session);

/**
 * Stops the session: ends a wait in tervola_session_next within a tenth of
 * a second (as the library's waits count it), stops the amplifiers, ends
 * every read still in flight (a pipe reset, then a cancel) and returns
 * once no read is in flight: it blocks for at most the waits of ending the
 * reads, about four seconds, when the driver holds on to one. The blocks
 * of reads that completed before the stop are still handed out by
 * tervola_session_next, then TERVOLA_SESSION_ENDED. Nonzero when it ended
 * cleanly, or had already ended by itself (tervola_session_next tells how); 0
 * with the reason in error when stopping the amplifiers failed or reads stayed
 * with the driver (their buffers are then kept for it: see
 * tervola_session_reads_held). A second stop gives the first one's result;
 * a session never started stops at once.
 */
TERVOLA_SESSION_EXPORT int tervola_session_stop(tervola_session *session,
                                                char *error, size_t error_size);

/** Stops the session as tervola_session_stop does, and frees it. The
 * handles stay open. Null is accepted and does nothing. */
TERVOLA_SESSION_EXPORT void tervola_session_destroy(tervola_session *session);

/**
 * Reads of ended sessions that the driver never let go of: frees those
 * that have completed since and returns how many are still held for the
 * driver (closing the handle ends them). Does not block.
 */
TERVOLA_SESSION_EXPORT uint32_t tervola_session_reads_held(void);

/** Host monotonic seconds, the clock of the session's times. */
TERVOLA_SESSION_EXPORT double tervola_session_host_time(void);

/**
 * A clock fit of its own: least squares of host time over scan index
 * through the points added, each the scan index just past a block and the
 * block's arrival time. The session fits its blocks the same way.
 */
typedef struct tervola_scan_clock tervola_scan_clock;

/** A clock with no point, counting on nominal_rate scans per second until
 * two points fit a line. Null when memory is short. Does not block. */
TERVOLA_SESSION_EXPORT tervola_scan_clock *tervola_scan_clock_create(
    double nominal_rate);

/** Adds a point: scan index and host time, in any unit of seconds (the
 * fit keeps its precision relative to the first point). */
TERVOLA_SESSION_EXPORT void tervola_scan_clock_add(tervola_scan_clock *clock,
                                                   uint64_t scan,
                                                   double host_time);

/** The fitted time of scan; 0 with no point. */
TERVOLA_SESSION_EXPORT double tervola_scan_clock_time_of(
    const tervola_scan_clock *clock, uint64_t scan);

/** The fractional scan at host_time; 0 with no point. */
TERVOLA_SESSION_EXPORT double tervola_scan_clock_scan_at(
    const tervola_scan_clock *clock, double host_time);

/** The fitted rate, scans per second; the nominal rate while the points
 * fit no line. */
TERVOLA_SESSION_EXPORT double tervola_scan_clock_rate(
    const tervola_scan_clock *clock);

/** Nonzero when the points fit a line: at least two, at different scans,
 * with time moving on. */
TERVOLA_SESSION_EXPORT int tervola_scan_clock_fitted(
    const tervola_scan_clock *clock);

/** Frees the clock; null is accepted. */
TERVOLA_SESSION_EXPORT void tervola_scan_clock_destroy(
    tervola_scan_clock *clock);

#ifdef __cplusplus
}
#endif

#endif /* TERVOLA_SESSION_H */
