"""The library's acquisition session and scan clock (tervola_session.h,
libtervola_session.so beside the library): the session reads the samples
with several reads in flight, owns the rules of how an acquisition ends (a
stall, an unplug, a stop), puts several amplifiers' scans together, and fits
scan index to host time; Python takes its blocks one by one. Waits run in
short slices, so that a signal (Ctrl-C) is seen within one.

The library is found beside this package, beside the tervola library,
through ``TERVOLA_SESSION_LIBRARY``, or on the system's library path.
"""

from __future__ import annotations

import ctypes
import threading
from ctypes import (POINTER, Structure, c_char_p, c_double, c_float, c_int,
                    c_int32, c_size_t, c_uint8, c_uint32, c_uint64, c_void_p)

import numpy as np

from ._companion import candidates, load_first
from .capi import HANDLE, DacSettings, GroupFlags
from .errors import TervolaError

SESSION_LIBRARY_ENVIRONMENT_VARIABLE = "TERVOLA_SESSION_LIBRARY"
SESSION_LIBRARY_NAME = "libtervola_session.so"

# The statuses of tervola_session_next.
(SAMPLES, TIMED_OUT, ENDED, STALLED, UNPLUGGED, FAILED, TOO_SMALL,
 OUT_OF_STEP) = range(8)
ERROR_SIZE = 256

# The longest single wait, in milliseconds: Python runs signal handlers only
# between calls into the library.
WAIT_SLICE_MS = 100


class Plan(Structure):
    _fields_ = [("rate", c_uint32), ("channels", POINTER(c_uint8)),
                ("channel_count", c_uint32), ("bandpass", c_int32),
                ("notch", c_int32), ("mode", c_uint8),
                ("ground", GroupFlags), ("reference", GroupFlags),
                ("trigger", c_int32), ("generator", POINTER(DacSettings)),
                ("reads_per_second", c_uint32),
                ("reads_in_flight", c_uint32),
                ("scans_per_read", c_uint32),
                ("trigger_of_each", c_int32)]


class SessionBlock(Structure):
    _fields_ = [("status", c_int32), ("values", POINTER(c_float)),
                ("scans", c_uint32), ("values_per_scan", c_uint32),
                ("first_scan", c_uint64), ("lost_before", c_uint64),
                ("lost_total", c_uint64), ("lost_after", c_uint64),
                ("arrival_time", c_double), ("first_scan_time", c_double),
                ("message", c_char_p)]


_P = POINTER
FUNCTIONS = {
    "session_plan_init": (None, [_P(Plan)]),
    "session_create": (c_void_p, [_P(HANDLE), c_uint32, _P(Plan), c_char_p,
                                  c_size_t]),
    "session_start": (c_int, [c_void_p, c_char_p, c_size_t]),
    "session_next": (c_int32, [c_void_p, c_uint32, c_void_p, c_size_t,
                               _P(SessionBlock)]),
    "session_block_capacity": (c_size_t, [c_void_p]),
    "session_stop": (c_int, [c_void_p, c_char_p, c_size_t]),
    "session_destroy": (None, [c_void_p]),
    "session_reads_held": (c_uint32, []),
    "scan_clock_create": (c_void_p, [c_double]),
    "scan_clock_add": (None, [c_void_p, c_uint64, c_double]),
    "scan_clock_time_of": (c_double, [c_void_p, c_uint64]),
    "scan_clock_rate": (c_double, [c_void_p]),
    "scan_clock_fitted": (c_int, [c_void_p]),
    "scan_clock_destroy": (None, [c_void_p]),
}


class SessionLibrary:
    """The session's functions, as attributes without their "tervola_"
    prefix."""

    def __init__(self, handle: ctypes.CDLL):
        for name in FUNCTIONS:
            setattr(self, name, getattr(handle, "tervola_" + name))


_loaded: SessionLibrary | None = None
_loading = threading.Lock()


def session_library() -> SessionLibrary:
    """The session's library, found where the package's other libraries
    are, loaded on first use."""
    global _loaded
    with _loading:
        if _loaded is None:
            handle, tried = load_first(
                candidates(SESSION_LIBRARY_NAME,
                           SESSION_LIBRARY_ENVIRONMENT_VARIABLE,
                           "tervola_session"),
                {"tervola_" + name: declared
                 for name, declared in FUNCTIONS.items()})
            if handle is None:
                raise TervolaError(
                    "streaming needs the session's library"
                    f" ({SESSION_LIBRARY_NAME}, built beside libtervola.so);"
                    " looked in order:\n" + "\n".join(
                        f"  {path} ({'not there' if error is None else error})"
                        for path, error in tried))
            _loaded = SessionLibrary(handle)
        return _loaded


def orphans_held() -> int:
    """Reads that the driver never let go of, held for it for good."""
    return session_library().session_reads_held()


class ScanClock:
    """The library's fit of scan index to host time, on its own."""

    def __init__(self, nominal_rate: float = 1.0):
        self._lib = session_library()
        self._clock = self._lib.scan_clock_create(nominal_rate)
        if not self._clock:
            raise MemoryError("no scan clock")

    def add(self, scan: int, host_time: float) -> None:
        self._lib.scan_clock_add(self._clock, scan, host_time)

    def time_of(self, scan: int) -> float:
        return self._lib.scan_clock_time_of(self._clock, scan)

    @property
    def rate(self) -> float:
        return self._lib.scan_clock_rate(self._clock)

    @property
    def fitted(self) -> bool:
        return bool(self._lib.scan_clock_fitted(self._clock))

    def __del__(self):
        if getattr(self, "_clock", None):
            self._lib.scan_clock_destroy(self._clock)


def _text(buffer: ctypes.Array) -> str:
    return buffer.value.decode("utf-8", "replace")


class Session:
    """One acquisition over amplifiers the caller has set up (rate,
    channels, trigger line and the transfer buffer of block_scans scans);
    the first drives. stop() may come from any thread, also while another
    waits in next(); close() stops and frees it."""

    def __init__(self, handles, rate: int, channels, trigger: bool,
                 trigger_of_each: bool, block_scans: int,
                 reads_in_flight: int, array_type: type = np.ndarray):
        self._lib = session_library()
        plan = Plan()
        self._lib.session_plan_init(ctypes.byref(plan))
        self._channels = (c_uint8 * len(channels))(*channels)
        plan.rate = rate
        plan.channels = self._channels
        plan.channel_count = len(channels)
        plan.trigger = int(trigger)
        plan.trigger_of_each = int(trigger_of_each)
        plan.scans_per_read = block_scans
        plan.reads_in_flight = reads_in_flight
        handles = (HANDLE * len(handles))(*handles)
        error = ctypes.create_string_buffer(ERROR_SIZE)
        self._session = self._lib.session_create(
            handles, len(handles), ctypes.byref(plan), error, ERROR_SIZE)
        if not self._session:
            raise TervolaError(f"no session: {_text(error)}")
        self._block = SessionBlock()
        self._block_ref = ctypes.byref(self._block)
        # Each block's values are copied by the library into an array of
        # their own, made before the call: an interrupt right after it
        # still finds them (last_block).
        room = self._lib.session_block_capacity(self._session)
        self._shape = (block_scans, room // block_scans)
        self._array_type = array_type
        self._values = self._new_values()
        # Held while the session is used from two threads: a stop from
        # another thread never meets a session already freed.
        self._lock = threading.Lock()

    def start(self) -> None:
        error = ctypes.create_string_buffer(ERROR_SIZE)
        if not self._lib.session_start(self._session, error, ERROR_SIZE):
            raise TervolaError(_text(error))

    def _new_values(self) -> np.ndarray:
        return self._array_type(self._shape, dtype=np.float32)

    def next(self, raise_failure: bool = True
             ) -> tuple[SessionBlock, np.ndarray] | None:
        """The next block (valid until the next call) and its values,
        shaped (scans, values per scan); None once the session was
        stopped; raises for a stall, an unplug or a failure (None with
        raise_failure=False)."""
        next_block, session, block_ref = (self._lib.session_next,
                                          self._session, self._block_ref)
        self._values = values = self._new_values()
        address, room = values.ctypes.data, values.size
        while True:
            status = next_block(session, WAIT_SLICE_MS, address, room,
                                block_ref)
            if status != TIMED_OUT:
                break
        if status == SAMPLES:
            return self._block, self._values_of(self._block)
        if status == ENDED or not raise_failure:
            return None
        message = (self._block.message or b"").decode("utf-8", "replace")
        raise TervolaError(message, function="OM_GetData"
                           if status == UNPLUGGED else None)

    def _values_of(self, block: SessionBlock) -> np.ndarray:
        values = self._values
        return values if block.scans == len(values) else values[:block.scans]

    def last_block(self) -> tuple[SessionBlock, np.ndarray] | None:
        """The block next() handed out last and its values."""
        if self._block.status != SAMPLES:
            return None
        return self._block, self._values_of(self._block)

    def stop(self) -> str | None:
        """Stops the amplifiers and ends the reads; what went wrong in
        that, or None (the failure of a session that failed by itself is
        next()'s to raise). The blocks read before the stop are still
        next()'s to hand out."""
        with self._lock:
            if not self._session:
                return None
            error = ctypes.create_string_buffer(ERROR_SIZE)
            if self._lib.session_stop(self._session, error, ERROR_SIZE):
                return None
            return _text(error)

    def close(self) -> None:
        """Stops as stop() does, without a word, and frees the session."""
        with self._lock:
            session, self._session = self._session, None
        if session:
            self._lib.session_destroy(session)

    def __del__(self):
        if getattr(self, "_session", None):
            self._lib.session_destroy(self._session)
