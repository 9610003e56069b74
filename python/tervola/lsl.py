"""The Lab Streaming Layer outlet of `tervola stream`, for Stream.

The outlet is the shared library ``libtervola_lsl.so``, built with the tool
where liblsl was found: the same two streams (EEG samples in µV, and
markers), the same description and time stamps as the tool's. Python needs
no LSL package of its own. It is found beside this package, beside the
tervola library, through ``TERVOLA_LSL_LIBRARY``, or on the system's
library path. LSL has no authentication: anyone on the network sees what
is published.
"""

from __future__ import annotations

import ctypes
import threading
from typing import Sequence

import numpy as np

from ._companion import candidates, load_first
from .errors import TervolaError

LSL_LIBRARY_ENVIRONMENT_VARIABLE = "TERVOLA_LSL_LIBRARY"
LSL_LIBRARY_NAME = "libtervola_lsl.so"
ERROR_SIZE = 512

_FUNCTIONS = {
    "tervola_lsl_open": (ctypes.c_void_p, [
        ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
        ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, ctypes.c_int,
        ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]),
    "tervola_lsl_write": (ctypes.c_int, [
        ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_size_t,
        ctypes.c_uint64, ctypes.c_double, ctypes.c_char_p, ctypes.c_size_t]),
    "tervola_lsl_mark": (None, [ctypes.c_void_p, ctypes.c_char_p,
                                ctypes.c_uint64, ctypes.c_double]),
    "tervola_lsl_close": (None, [ctypes.c_void_p]),
}
_loading = threading.Lock()
_loaded: ctypes.CDLL | None = None
_failure: str | None = None


def _library() -> ctypes.CDLL:
    global _loaded, _failure
    with _loading:
        if _loaded is None and _failure is None:
            _loaded, tried = load_first(
                candidates(LSL_LIBRARY_NAME, LSL_LIBRARY_ENVIRONMENT_VARIABLE,
                           "tervola_lsl"), _FUNCTIONS)
            if _loaded is None:
                failed = [f"  {path} ({error})" for path, error in tried
                          if error is not None]
                _failure = ("publishing on LSL needs tervola built with liblsl"
                            f" ({LSL_LIBRARY_NAME})" +
                            (": tried\n" + "\n".join(failed) if failed else ""))
        if _loaded is None:
            raise TervolaError(_failure)
        return _loaded


def lsl_available() -> bool:
    """Whether this tervola can publish on the Lab Streaming Layer."""
    try:
        _library()
        return True
    except TervolaError:
        return False


class Outlet:
    """The two LSL streams of one amplifier's stream."""

    def __init__(self, name: str | None, serial: str, rate: int,
                 labels: Sequence[str], trigger: bool, is_virtual: bool,
                 labelscheme: str | None):
        lib = _library()
        self._lib = lib
        encoded = (ctypes.c_char_p * len(labels))(
            *[label.encode("utf-8") for label in labels])
        error = ctypes.create_string_buffer(ERROR_SIZE)
        self._handle = lib.tervola_lsl_open(
            (name or "").encode("utf-8"), serial.encode("utf-8"), rate,
            encoded, len(labels), int(trigger), int(is_virtual),
            labelscheme.encode("ascii") if labelscheme else None, error,
            ERROR_SIZE)
        if not self._handle:
            raise TervolaError(error.value.decode("utf-8", "replace"))

    def write(self, block: np.ndarray, first_scan: int,
              arrival: float) -> None:
        values = np.ascontiguousarray(block, dtype=np.float32)
        error = ctypes.create_string_buffer(ERROR_SIZE)
        if not self._lib.tervola_lsl_write(
                self._handle,
                values.ctypes.data_as(ctypes.POINTER(ctypes.c_float)),
                len(values), first_scan, arrival, error, ERROR_SIZE):
            raise TervolaError(error.value.decode("utf-8", "replace"))

    def mark(self, text: str, scan: int, time: float) -> None:
        self._lib.tervola_lsl_mark(self._handle, text.encode("utf-8"), scan,
                                   time)

    def __del__(self) -> None:
        # A stream dropped before it ran still ends its LSL streams.
        self.close()

    def close(self) -> None:
        if getattr(self, "_handle", None):
            handle, self._handle = self._handle, None
            self._lib.tervola_lsl_close(handle)
