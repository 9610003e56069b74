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
import ctypes.util
import os
import threading
from pathlib import Path
from typing import Iterator, Sequence

import numpy as np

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


def _candidates() -> Iterator[Path | str]:
    yield Path(__file__).resolve().parent / LSL_LIBRARY_NAME
    try:
        from .capi import library
        yield Path(library().path).resolve().parent / LSL_LIBRARY_NAME
    except TervolaError:
        pass
    configured = os.environ.get(LSL_LIBRARY_ENVIRONMENT_VARIABLE)
    if configured:
        where = Path(configured)
        yield where / LSL_LIBRARY_NAME if where.is_dir() else where
    yield ctypes.util.find_library("tervola_lsl") or LSL_LIBRARY_NAME


def _library() -> ctypes.CDLL:
    global _loaded, _failure
    with _loading:
        if _loaded is None and _failure is None:
            tried = []
            for path in map(str, _candidates()):
                if os.path.dirname(path) and not os.path.exists(path):
                    continue
                try:
                    handle = ctypes.CDLL(path)
                except OSError as error:
                    tried.append(f"  {path} ({error})")
                    continue
                for name, (restype, argtypes) in _FUNCTIONS.items():
                    function = getattr(handle, name)
                    function.restype, function.argtypes = restype, argtypes
                _loaded = handle
                break
            else:
                _failure = ("publishing on LSL needs tervola built with liblsl"
                            f" ({LSL_LIBRARY_NAME})" +
                            (": tried\n" + "\n".join(tried) if tried else ""))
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
