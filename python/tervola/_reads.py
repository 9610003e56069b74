"""Several bulk reads in flight, each with its own buffer, record and event.

The same rules as the C++ read ring (read_ring/read_ring.h), which this
package cannot link: a buffer and its overlapped record belong to the driver
from the moment a read is posted until it has completed; so a read is only
ever reused or released after its completion has been seen, and reads that
never complete (even after a pipe reset and a cancel) are kept alive for good
rather than freed under the driver. Reads are handed out in the order they
were posted: a read the driver refuses is reported in its turn, after the
reads posted before it. Waits run in short slices, so that a signal (Ctrl-C)
is seen within one slice.
"""

from __future__ import annotations

import ctypes
from collections import deque

from .capi import (DWORD, ERROR_IO_INCOMPLETE, ERROR_OPERATION_ABORTED,
                   OVERLAPPED, READ_HEADER_SIZE, WAIT_FAILED, WAIT_TIMEOUT,
                   Library)
from .errors import TervolaError

# Reads the driver never let go of; never freed (see above).
_abandoned: list = []

# The longest single wait, in milliseconds: Python runs signal handlers only
# between calls into the library.
WAIT_SLICE_MS = 100


def transfer_size(block_scans: int) -> int:
    """The driver's transfer size for a buffer size: the smallest multiple of
    512 bytes above block_scans 16-channel scans of 4-byte values."""
    return (block_scans * 64 // 512 + 1) * 512


def read_size(block_scans: int, scan_bytes: int) -> int:
    """A read buffer that holds a whole transfer, or a whole block of scans
    when they are wider than 16 values, behind the header."""
    return READ_HEADER_SIZE + max(transfer_size(block_scans),
                                  block_scans * scan_bytes)


class _Read:
    def __init__(self, lib: Library, size: int):
        self.size = size
        self.buffer = (ctypes.c_uint8 * size)()
        self.overlapped = OVERLAPPED()
        self.overlapped.hEvent = lib.CreateEventA(None, False, False, None)
        if not self.overlapped.hEvent:
            raise TervolaError("CreateEventA failed: no event for a read")
        self.posted = False
        self.refused = False  # OM_GetData turned it down; not the driver's
        self.refusal = 0  # the system's error code of that refusal


class ReadRing:
    """`count` reads of `size` bytes each (header included) on one handle,
    posted and completed in order."""

    def __init__(self, lib: Library, handle: int, count: int, size: int):
        self._lib = lib
        self._handle = handle
        self._reads: list[_Read] = []
        self._order: deque[_Read] = deque()
        try:
            for _ in range(count):
                self._reads.append(_Read(lib, size))
        except BaseException:
            self.release()
            raise

    def post_all(self) -> None:
        """Posts every read; raises at once when one is refused (nothing
        has been read yet that could be lost)."""
        for read in self._reads:
            if not self.post(read):
                self._raise_refused(read)

    def post(self, read: _Read) -> bool:
        """Posts the read; False when the driver refused it. A refused read
        keeps its place: next_samples raises for it once the reads posted
        before it have been handed out."""
        read.overlapped.Offset = read.overlapped.OffsetHigh = 0
        # The signal of the read's previous completion may still be set.
        self._lib.ResetEvent(read.overlapped.hEvent)
        read.refused = not self._lib.OM_GetData(
            self._handle, read.buffer, read.size,
            ctypes.byref(read.overlapped))
        read.refusal = self._lib.system_error() if read.refused else 0
        read.posted = not read.refused
        self._order.append(read)
        return read.posted

    @staticmethod
    def _raise_refused(read: _Read):
        raise TervolaError(
            "the amplifier refused the read: it was unplugged or stopped"
            " answering", function="OM_GetData",
            system_error=read.refusal or None)

    def next_samples(self, timeout_ms: int) -> tuple[_Read, bytes]:
        """Waits for the oldest posted read; returns it with the sample bytes
        that arrived. The read may then be posted again."""
        read = self._order.popleft()
        if read.refused:
            read.refused = False
            self._raise_refused(read)
        transferred = self._wait(read, timeout_ms)
        if transferred is None:
            self._order.appendleft(read)
            raise TervolaError(
                "the amplifier stopped sending samples (nothing arrived for"
                f" {timeout_ms / 1000:.1f} s)")
        data = ctypes.string_at(
            ctypes.addressof(read.buffer) + READ_HEADER_SIZE,
            max(0, min(transferred, read.size) - READ_HEADER_SIZE))
        return read, data

    def _outcome(self, read: _Read):
        """None while the read is in flight; else (succeeded, bytes, error)."""
        transferred = DWORD()
        ok = self._lib.GetOverlappedResult(
            self._handle, ctypes.byref(read.overlapped),
            ctypes.byref(transferred), False)
        if ok:
            return True, transferred.value, 0
        error = self._lib.system_error()
        if error == ERROR_IO_INCOMPLETE:
            return None
        return False, 0, error

    def _wait(self, read: _Read, timeout_ms: int) -> int | None:
        """The bytes a completed read transferred; None on a time-out.
        Raises when the read completed with an error."""
        while True:
            outcome = self._outcome(read)
            if outcome is not None:
                read.posted = False
                succeeded, transferred, error = outcome
                if succeeded:
                    return transferred
                if error == ERROR_OPERATION_ABORTED:
                    raise TervolaError("a read of samples was ended by a pipe"
                                       " reset or a cancel",
                                       system_error=error)
                raise TervolaError(
                    f"reading samples failed (system error {error}): the"
                    " amplifier was unplugged or stopped answering",
                    system_error=error)
            if timeout_ms <= 0:
                return None
            # An auto-reset event may still hold the signal of an earlier
            # completion; the loop then simply asks again.
            piece = min(timeout_ms, WAIT_SLICE_MS)
            status = self._lib.WaitForSingleObject(read.overlapped.hEvent,
                                                   piece)
            if status == WAIT_TIMEOUT:
                timeout_ms -= piece
            elif status == WAIT_FAILED:
                raise TervolaError("waiting for a read failed: system error"
                                   f" {self._lib.system_error()}")

    def _settle(self, timeout_ms: int) -> list[_Read]:
        """Waits for every posted read to complete, whatever its outcome;
        returns those still in flight. One grace period for all: once a
        wait has used it up, the reads after it are only looked at."""
        for read in self._reads:
            if read.posted:
                try:
                    if self._wait(read, timeout_ms) is None:
                        timeout_ms = 0
                except TervolaError:
                    pass
        return [read for read in self._reads if read.posted]

    def release(self, settle_ms: int = 2000) -> None:
        """Ends every read still in flight (pipe reset, then cancel), waits
        for each, and frees what the driver has let go of."""
        in_flight = [read for read in self._reads if read.posted]
        try:
            if in_flight:
                self._lib.OM_ResetTransfer(self._handle)
                in_flight = self._settle(settle_ms)
            if in_flight:
                for read in in_flight:
                    self._lib.CancelIoEx(self._handle,
                                         ctypes.byref(read.overlapped))
                in_flight = self._settle(settle_ms)
        finally:
            # Also when a second Ctrl-C cuts the settling short: what is
            # still the driver's is kept, never freed.
            for read in self._reads:
                if read.posted:
                    _abandoned.append(read)
                elif read.overlapped.hEvent:
                    self._lib.CloseHandle(read.overlapped.hEvent)
                    read.overlapped.hEvent = None
            self._reads.clear()
            self._order.clear()
        if in_flight:
            raise TervolaError(
                f"{len(in_flight)} read(s) did not end after a pipe reset and"
                " a cancel; their buffers are kept for the driver")
