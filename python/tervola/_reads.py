"""Several bulk reads in flight, each with its own buffer, record and event.

A buffer and its overlapped record belong to the driver from the moment a
read is posted until it has completed; so a read is only ever reused or
released after its completion has been seen, and reads that never complete
(even after a pipe reset and a cancel) are kept alive for good rather than
freed under the driver.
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
        for read in self._reads:
            self.post(read)

    def post(self, read: _Read) -> None:
        read.overlapped.Offset = read.overlapped.OffsetHigh = 0
        # The signal of the read's previous completion may still be set.
        self._lib.ResetEvent(read.overlapped.hEvent)
        if not self._lib.OM_GetData(self._handle, read.buffer, read.size,
                                    ctypes.byref(read.overlapped)):
            raise TervolaError(
                "OM_GetData failed: the driver refused the read of samples",
                function="OM_GetData")
        read.posted = True
        self._order.append(read)

    def next_samples(self, timeout_ms: int) -> tuple[_Read, bytes]:
        """Waits for the oldest posted read; returns it with the sample bytes
        that arrived. The read may then be posted again."""
        read = self._order.popleft()
        transferred = self._wait(read, timeout_ms)
        if transferred is None:
            self._order.appendleft(read)
            raise TervolaError(
                f"no samples within {timeout_ms} ms: the amplifier sends"
                " nothing (stalled transfer, or not started)")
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
                reason = ("ended by a pipe reset or a cancel"
                          if error == ERROR_OPERATION_ABORTED
                          else f"system error {error}")
                raise TervolaError(f"a read of samples failed: {reason}")
            # An auto-reset event may still hold the signal of an earlier
            # completion; the loop then simply asks again.
            status = self._lib.WaitForSingleObject(read.overlapped.hEvent,
                                                   timeout_ms)
            if status == WAIT_TIMEOUT:
                return None
            if status == WAIT_FAILED:
                raise TervolaError("waiting for a read failed: system error"
                                   f" {self._lib.system_error()}")

    def _settle(self, timeout_ms: int) -> list[_Read]:
        """Waits for every posted read to complete, whatever its outcome;
        returns those still in flight."""
        for read in self._reads:
            if read.posted:
                try:
                    self._wait(read, timeout_ms)
                except TervolaError:
                    pass
        return [read for read in self._reads if read.posted]

    def release(self, settle_ms: int = 2000) -> None:
        """Ends every read still in flight (pipe reset, then cancel), waits
        for each, and frees what the driver has let go of."""
        in_flight = [read for read in self._reads if read.posted]
        if in_flight:
            self._lib.OM_ResetTransfer(self._handle)
            in_flight = self._settle(settle_ms)
        if in_flight:
            for read in in_flight:
                self._lib.CancelIoEx(self._handle,
                                     ctypes.byref(read.overlapped))
            in_flight = self._settle(settle_ms)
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
