"""Several reads of samples in flight, through the library's read ring
(tervola_read_ring.h, libtervola_read_ring.so or tervola_read_ring.dll beside
the library): it owns the reads' buffers, records and events, hands the
blocks out in the order their reads were posted, and never frees a read the
driver still holds. Blocks come back as NumPy views on the ring's buffers;
waits run in short slices, so that a signal (Ctrl-C) is seen within one.
"""

from __future__ import annotations

import ctypes
import os
import threading
from collections.abc import Callable
from ctypes import POINTER, Structure, c_int, c_int32, c_uint16, c_uint32, c_void_p
from pathlib import Path

import numpy as np

from .capi import ON_WINDOWS, READ_HEADER_SIZE, HANDLE, library
from .errors import TervolaError

if ON_WINDOWS:
    RING_FILE_NAMES = ("tervola_read_ring.dll",)
else:
    RING_FILE_NAMES = ("libtervola_read_ring.so.0", "libtervola_read_ring.so")

# The statuses of tervola_read_ring_next.
SAMPLES, FAILED, REFUSED, PENDING, WAIT_FAILED, NONE = range(6)
ERROR_OPERATION_ABORTED = 995

# The longest single wait, in milliseconds: Python runs signal handlers only
# between calls into the library.
WAIT_SLICE_MS = 100
# How long ending the reads waits after the reset, and after the cancel.
END_WAIT_MS = 2000


class ReadBlock(Structure):
    _fields_ = [("status", c_int32), ("samples", c_void_p),
                ("bytes", c_uint32), ("error", c_uint32)]


_P = POINTER
FUNCTIONS = {
    "read_bytes": (c_uint32, [c_uint16, c_uint32]),
    "create": (c_void_p, [HANDLE, c_uint32, c_uint32]),
    "destroy": (None, [c_void_p]),
    "post": (c_int, [c_void_p]),
    "post_all": (c_int, [c_void_p]),
    "next": (c_int32, [c_void_p, c_uint32, _P(ReadBlock)]),
    "end_reads": (c_uint32, [c_void_p, c_uint32]),
    "posted": (c_uint32, [c_void_p]),
    "idle": (c_uint32, [c_void_p]),
    "reclaim_orphans": (c_uint32, []),
}


class RingLibrary:
    """The read ring's functions, as attributes without their prefix."""

    def __init__(self, handle: ctypes.CDLL):
        for name, (restype, argtypes) in FUNCTIONS.items():
            function = getattr(handle, "tervola_read_ring_" + name)
            function.restype, function.argtypes = restype, argtypes
            setattr(self, name, function)


_loaded: RingLibrary | None = None
_loading = threading.Lock()


def ring_library() -> RingLibrary:
    """The read ring's library: beside the library the package loaded,
    beside the package, or on the system library path."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = _load()
        return _loaded


def _load() -> RingLibrary:
    main = library().path
    folders = [Path(__file__).resolve().parent]
    if os.path.dirname(main):
        folders.insert(0, Path(main).resolve().parent)
    candidates = [str(folder / name) for folder in folders
                  for name in RING_FILE_NAMES]
    tried = []
    for path in candidates + list(RING_FILE_NAMES):
        if os.path.dirname(path) and not os.path.exists(path):
            continue
        try:
            return RingLibrary(ctypes.CDLL(path))
        except (OSError, AttributeError) as error:
            tried.append(f"  {path} ({error})")
    raise TervolaError(
        f"cannot find the read ring's library ({RING_FILE_NAMES[0]}) beside"
        f" {main} or the package" + ("; tried:\n" + "\n".join(tried)
                                     if tried else ""))


def read_bytes(block_scans: int, values_per_scan: int) -> int:
    """The size of a read, its header included, that holds all the driver
    may transfer for a buffer of block_scans scans."""
    return ring_library().read_bytes(block_scans, values_per_scan)


def orphans_held() -> int:
    """Reads that the driver never let go of, held for it for good."""
    return ring_library().reclaim_orphans()


def _refused(error: int) -> TervolaError:
    return TervolaError(
        "the amplifier refused the read: it was unplugged or stopped"
        " answering", function="OM_GetData", system_error=error or None)


class ReadRing:
    """`count` reads of `size` bytes each (header included) on one handle,
    posted and handed out in order."""

    def __init__(self, handle: int, count: int, size: int):
        self._handle = handle
        self._lib = ring_library()
        self._ring = self._lib.create(handle, count, size)
        if not self._ring:
            raise TervolaError("no read ring: out of memory or events")
        # What the library wrote of the last read it handed out. A stream
        # sets its status to NONE once it holds the samples elsewhere: until
        # then they are only in the read's buffer, also when an interrupt
        # came right after the read was handed out.
        self.handed_out = ReadBlock()
        self._block_ref = ctypes.byref(self.handed_out)
        self._capacity = (size - READ_HEADER_SIZE) // 4
        # A float32 view of each read's samples, by their address: made once.
        self._views: dict[int, np.ndarray] = {}

    def post_all(self) -> None:
        """Posts every read; raises at once when one is refused (nothing
        has been read yet that could be lost)."""
        if not self._lib.post_all(self._ring):
            raise _refused(0)

    def post(self) -> bool:
        """Posts the read handed out longest ago; False when the driver
        refused it (next_samples raises for it in its turn)."""
        return bool(self._lib.post(self._ring))

    def next_samples(self, timeout_ms: int) -> np.ndarray:
        """Waits for the oldest posted read; returns a float32 view of the
        samples that arrived, valid until the read is posted again."""
        next_read, ring, block_ref = self._lib.next, self._ring, self._block_ref
        waited = 0
        while True:
            status = next_read(ring, min(timeout_ms - waited, WAIT_SLICE_MS),
                               block_ref)
            if status != PENDING:
                break
            waited += WAIT_SLICE_MS
            if waited >= timeout_ms:
                raise TervolaError(
                    "the amplifier stopped sending samples (nothing arrived"
                    f" for {timeout_ms / 1000:.1f} s)")
        block = self.handed_out
        if status == SAMPLES:
            return self._samples_of(block)
        if status == REFUSED:
            raise _refused(block.error)
        if status == FAILED and block.error == ERROR_OPERATION_ABORTED:
            raise TervolaError("a read of samples was ended by a pipe reset"
                               " or a cancel", system_error=block.error)
        if status == FAILED:
            raise TervolaError(
                f"reading samples failed (system error {block.error}): the"
                " amplifier was unplugged or stopped answering",
                system_error=block.error)
        if status == WAIT_FAILED:
            raise TervolaError("waiting for a read failed: system error"
                               f" {block.error}")
        raise TervolaError("no read of samples is posted")

    def _samples_of(self, block: ReadBlock) -> np.ndarray:
        view = self._views.get(block.samples)
        if view is None:
            view = np.frombuffer(
                (ctypes.c_float * self._capacity).from_address(
                    block.samples), dtype=np.float32)
            self._views[block.samples] = view
        return view[:block.bytes // 4]

    def unclaimed_samples(self) -> np.ndarray | None:
        """The samples of the read handed out last, unless the stream has
        claimed them (handed_out.status set to NONE)."""
        if self._ring and self.handed_out.status == SAMPLES:
            self.handed_out.status = NONE
            return self._samples_of(self.handed_out)
        return None

    def release(self, settle_ms: int = END_WAIT_MS,
                keep: Callable[[np.ndarray], object] | None = None) -> None:
        """Ends every read still in flight (pipe reset, then cancel), waits
        for each, and frees what the driver has let go of; raises when some
        are kept for the driver. `keep` gets the samples of each read that
        completed before the reset, in order."""
        ring, self._ring = self._ring, None
        if not ring:
            return
        # A stream ends with a pipe reset whenever reads were out, also
        # those the driver has completed: nothing of it is left in the pipe
        # for the next stream. The ring resets again only for reads still
        # in flight after that.
        if self._lib.posted(ring):
            library().OM_ResetTransfer(self._handle)
        kept = self._lib.end_reads(ring, settle_ms)
        try:
            while keep is not None and self._lib.next(
                    ring, 0, self._block_ref) == SAMPLES:
                keep(self._samples_of(self.handed_out))
        finally:
            self._views.clear()
            self._lib.destroy(ring)
        if kept:
            raise TervolaError(
                f"{kept} read(s) did not end after a pipe reset and a"
                " cancel; their buffers are kept for the driver")

    def __del__(self):
        if getattr(self, "_ring", None):
            self._lib.destroy(self._ring)
