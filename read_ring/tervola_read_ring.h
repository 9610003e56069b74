/**
 * @file tervola_read_ring.h
 * @brief A stream of sample blocks from one amplifier, read with one
 * blocking call per block.
 *
 * A recording application keeps several reads of samples in flight, so
 * that no scan is lost while it handles a block. Each read is an
 * overlapped OM_GetData with its own buffer, record and event, and each
 * belongs to the driver until it has completed: it may be neither reused
 * nor freed before. The read ring does that bookkeeping on the library's
 * public interface (tervola.h) and hands the blocks out in the order their
 * reads were posted:
 *
 * @code
 *     tervola_read_ring *ring = tervola_read_ring_create(
 *         amp, 4, tervola_read_ring_read_bytes(512, 16));
 *     tervola_read_ring_post_all(ring);
 *     OM_Start(amp);
 *     for (;;) {
 *       tervola_read_block block;
 *       if (tervola_read_ring_next(ring, 3000, &block) != TERVOLA_READ_SAMPLES)
 *         break;
 *       use(block.samples, block.bytes / sizeof(float));
 *       tervola_read_ring_post(ring);
 *     }
 *     OM_Stop(amp);
 *     tervola_read_ring_destroy(ring);
 * @endcode
 *
 * The library is libtervola_read_ring.so on Linux and tervola_read_ring.dll
 * on Windows, beside libtervola.so or TERVOLA.DLL, whose exports it calls.
 * Its functions use the platform's C calling convention. None of them
 * raises an exception or aborts: failures are results.
 *
 * Threads: a ring is used by one thread at a time. Several rings, on one
 * handle or on several, may be used on different threads.
 *
 * Orphans: a read that has still not completed after end of reads (a pipe
 * reset, a cancel and a grace period each) leaves its ring for a
 * process-wide list, and is freed once it has completed: by later calls of
 * this library and at the end of the process. A read that never completes
 * is never freed (the driver may still write its buffer); closing the
 * device handle ends every read on it.
 */
#ifndef TERVOLA_READ_RING_H
#define TERVOLA_READ_RING_H

#include <stdint.h>

#include "tervola.h"

#if !defined(_WIN32) && defined(TERVOLA_BUILDING_READ_RING)
#define TERVOLA_READ_RING_EXPORT __attribute__((visibility("default")))
#else
#define TERVOLA_READ_RING_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The reads of one device handle; made by tervola_read_ring_create. */
typedef struct tervola_read_ring tervola_read_ring;

/** What tervola_read_ring_next found for the oldest posted read. */
typedef enum tervola_read_status {
  /** It completed: its samples are in the block. It is idle again. */
  TERVOLA_READ_SAMPLES = 0,
  /** It completed with an error (the block's error; ERROR_OPERATION_ABORTED
   * after a pipe reset or a cancel). It is idle again. */
  TERVOLA_READ_FAILED = 1,
  /** OM_GetData turned it down when it was posted (the amplifier gone or
   * not answering). It is idle again. */
  TERVOLA_READ_REFUSED = 2,
  /** It has not completed within the time given; it stays the oldest. */
  TERVOLA_READ_PENDING = 3,
  /** Waiting for it failed (the block's error); it stays the oldest. */
  TERVOLA_READ_WAIT_FAILED = 4,
  /** No read is posted, or the ring is null. */
  TERVOLA_READ_NONE = 5
} tervola_read_status;

/** One block handed out by tervola_read_ring_next. */
typedef struct tervola_read_block {
  /** A tervola_read_status. */
  int32_t status;
  /** With TERVOLA_READ_SAMPLES: the samples that arrived, 32-bit floats in
   * the order of the channel list, scan after scan, aligned for float;
   * otherwise null. They lie in the ring's buffer and stay valid until
   * the read is posted again or the ring is destroyed. */
  const float *samples;
  /** The bytes at samples: the read's transfer without its header. A read
   * that came back short holds fewer than it was posted for. */
  uint32_t bytes;
  /** With TERVOLA_READ_FAILED and TERVOLA_READ_WAIT_FAILED: the system's
   * error code (GetLastError); with TERVOLA_READ_REFUSED the one OM_GetData
   * left, if any; otherwise 0. */
  uint32_t error;
} tervola_read_block;

/** How long tervola_read_ring_destroy waits for the reads in flight to end
 * after the pipe reset, and again after the cancel, in milliseconds. */
#define TERVOLA_READ_RING_END_WAIT_MS 2000u

/**
 * The size of a read, its header included, that holds everything the
 * driver may transfer for one buffer of buffer_scans scans
 * (OM_SetBufferSize) of values_per_scan values: the driver's transfer
 * size, or the whole block when the scans are wider. 0 when buffer_scans
 * or values_per_scan is 0 or the size does not fit in 32 bits. Does not
 * block.
 */
TERVOLA_READ_RING_EXPORT uint32_t
tervola_read_ring_read_bytes(uint16_t buffer_scans, uint32_t values_per_scan);

/**
 * A ring of reads reads of read_bytes bytes each (header included, at
 * least TERVOLA_READ_HEADER_SIZE) on device, an open amplifier handle that
 * outlives the ring. None is posted yet. Null when reads is 0, read_bytes
 * is below the header size, or memory or an event could not be had. Also
 * frees the orphans that have completed. Does not block.
 */
TERVOLA_READ_RING_EXPORT tervola_read_ring *tervola_read_ring_create(
    HANDLE device, uint32_t reads, uint32_t read_bytes);

/**
 * Ends the reads still in flight as tervola_read_ring_end_reads does with
 * TERVOLA_READ_RING_END_WAIT_MS, then frees the ring: blocks for up to
 * twice that long when the driver holds on to a read. The samples of the
 * blocks handed out are then gone. Null is accepted and does nothing.
 */
TERVOLA_READ_RING_EXPORT void tervola_read_ring_destroy(
    tervola_read_ring *ring);

/**
 * Posts the read that has been idle longest (OM_GetData). Nonzero when the
 * driver took it; 0 when no read is idle, the ring is null, or OM_GetData
 * turned the read down: a read turned down keeps its place in the order,
 * and tervola_read_ring_next reports it as TERVOLA_READ_REFUSED after the
 * reads posted before it. Posting a read ends the validity of the samples
 * it last handed out. Does not block.
 */
TERVOLA_READ_RING_EXPORT int tervola_read_ring_post(tervola_read_ring *ring);

/**
 * Posts every idle read; nonzero when the driver took them all (and when
 * none was idle). Does not block.
 */
TERVOLA_READ_RING_EXPORT int tervola_read_ring_post_all(
    tervola_read_ring *ring);

/**
 * Waits up to timeout_ms milliseconds (INFINITE: no limit) for the oldest
 * posted read and returns what became of it, a tervola_read_status, also
 * stored in block when block is not null. With TERVOLA_READ_SAMPLES,
 * TERVOLA_READ_FAILED and TERVOLA_READ_REFUSED the read is idle again and
 * the next one becomes the oldest; with TERVOLA_READ_PENDING and
 * TERVOLA_READ_WAIT_FAILED it stays where it is, and a later call waits
 * for it again. A program that wants to see a signal or a stop request
 * calls it with short time-outs in a loop.
 */
TERVOLA_READ_RING_EXPORT int32_t tervola_read_ring_next(
    tervola_read_ring *ring, uint32_t timeout_ms, tervola_read_block *block);

/**
 * Ends every read still in flight (not yet completed by the driver): a
 * pipe reset (OM_ResetTransfer) when there is one, up to wait_ms
 * milliseconds for the reads to complete, then CancelIoEx for each
 * that has not and up to wait_ms more; blocks for at most twice wait_ms.
 * Reads that completed stay in the order for tervola_read_ring_next, with
 * the samples that arrived before the reset. Reads that still have not
 * completed leave the ring as orphans (see above). Returns how many did;
 * 0 for a null ring.
 */
TERVOLA_READ_RING_EXPORT uint32_t
tervola_read_ring_end_reads(tervola_read_ring *ring, uint32_t wait_ms);

/** Reads posted and not yet handed out by tervola_read_ring_next. */
TERVOLA_READ_RING_EXPORT uint32_t
tervola_read_ring_posted(const tervola_read_ring *ring);

/** Reads that may be posted. */
TERVOLA_READ_RING_EXPORT uint32_t
tervola_read_ring_idle(const tervola_read_ring *ring);

/**
 * Frees the orphans that have completed; returns how many are still held
 * for the driver. Does not block.
 */
TERVOLA_READ_RING_EXPORT uint32_t tervola_read_ring_reclaim_orphans(void);

#ifdef __cplusplus
}
#endif

#endif /* TERVOLA_READ_RING_H */
