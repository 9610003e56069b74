"""BDF+ and EDF+ files, written by the tervola tool's own writer.

The writer is the shared library ``libtervola_file.so`` that the tool uses,
so a file written from Python is the same as one the tool writes: the name
chooses the format (``.bdf`` BDF+, ``.edf`` EDF+), the file is written as
``NAME.part`` and renamed to ``NAME`` when complete, and an existing file
is replaced only when asked to. It is found beside this package, beside the
tervola library, through ``TERVOLA_FILE_LIBRARY``, or on the system's
library path.
"""

from __future__ import annotations

import ctypes
import os
import threading
import time
from dataclasses import dataclass
from typing import Sequence

import numpy as np

from ._companion import candidates, load_first
from .errors import InvalidArgument, TervolaError

FILE_LIBRARY_ENVIRONMENT_VARIABLE = "TERVOLA_FILE_LIBRARY"
FILE_LIBRARY_NAME = "libtervola_file.so"
ERROR_SIZE = 512
LABEL_SIZE = 17

BDF_PLUS = 0
EDF_PLUS = 1
DEFAULT_MONTAGE = "10-20"
DEFAULT_TRANSDUCER = "AgAgCl electrode"
# Room for several trigger annotations and markers in each data record.
ANNOTATION_SIGNALS = 8


class _Header(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_int),
        ("signals", ctypes.c_int),
        ("labels", ctypes.POINTER(ctypes.c_char_p)),
        ("sample_rate", ctypes.c_int),
        ("range_uv", ctypes.c_double),
        ("transducer", ctypes.c_char_p),
        ("prefilter", ctypes.c_char_p),
        ("subject_code", ctypes.c_char_p),
        ("subject_name", ctypes.c_char_p),
        ("subject_sex", ctypes.c_char),
        ("subject_birthdate", ctypes.c_char_p),
        ("recording", ctypes.c_char_p),
        ("technician", ctypes.c_char_p),
        ("equipment", ctypes.c_char_p),
        ("annotation_signals", ctypes.c_int),
        ("trigger", ctypes.c_int),
    ]


_FUNCTIONS = {
    "tervola_file_format_of_name": (ctypes.c_int, [ctypes.c_char_p]),
    "tervola_file_montage_label": (
        ctypes.c_int, [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                       ctypes.c_size_t]),
    "tervola_file_create": (
        ctypes.c_void_p, [ctypes.c_char_p, ctypes.POINTER(_Header),
                          ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]),
    "tervola_file_set_start_time": (None, [ctypes.c_void_p, ctypes.c_int64]),
    "tervola_file_append": (
        ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                       ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]),
    "tervola_file_annotate": (
        ctypes.c_int, [ctypes.c_void_p, ctypes.c_double, ctypes.c_double,
                       ctypes.c_char_p]),
    "tervola_file_close": (
        ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]),
    "tervola_file_path": (ctypes.c_char_p, [ctypes.c_void_p]),
    "tervola_file_scans_written": (ctypes.c_uint64, [ctypes.c_void_p]),
    "tervola_file_scans_left_out": (ctypes.c_uint64, [ctypes.c_void_p]),
    "tervola_file_free": (None, [ctypes.c_void_p]),
}

_loaded = None
_loading = threading.Lock()


def writer_library():
    """The file writer library, loaded on first use."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded, tried = load_first(
                candidates(FILE_LIBRARY_NAME, FILE_LIBRARY_ENVIRONMENT_VARIABLE,
                           "tervola_file"), _FUNCTIONS)
            if _loaded is None:
                raise TervolaError(
                    "writing files needs the tervola file writer "
                    f"({FILE_LIBRARY_NAME}, built with the tool); looked in"
                    " order:\n" + "\n".join(
                        f"  {path} ({'not there' if error is None else error})"
                        for path, error in tried))
        return _loaded


def montage_labels(channels: Sequence[int],
                   montage: str = DEFAULT_MONTAGE) -> list[str]:
    """The labels of amplifier channels in a montage ("10-20", "numbered"),
    as the tool writes them: "EEG Fp1" and so on."""
    lib = writer_library()
    labels = []
    for channel in channels:
        text = ctypes.create_string_buffer(LABEL_SIZE)
        if not lib.tervola_file_montage_label(str(montage).encode("ascii"),
                                              int(channel), text, LABEL_SIZE):
            raise InvalidArgument(
                f"no montage {montage!r} (there are 10-20 and numbered) or"
                f" no channel {channel} in it")
        labels.append(text.value.decode("ascii"))
    return labels


@dataclass
class Header:
    """What a file's header says beyond the signals. Empty subject fields
    are written as "X", unknown; the equipment field names the amplifier."""
    subject_code: str = ""
    subject_name: str = ""
    subject_sex: str = ""        # "M", "F" or ""
    subject_birthdate: str = ""  # YYYY-MM-DD
    recording: str = ""
    technician: str = ""
    transducer: str = DEFAULT_TRANSDUCER


def _ascii(name: str, text: str) -> bytes:
    if not isinstance(text, str) or not text.isascii() or \
            not text.isprintable():
        raise InvalidArgument(f"{name} must be printable ASCII text, not"
                              f" {text!r}")
    return text.encode("ascii")


class BiosignalWriter:
    """One file being written: scans appended as float32 (scans, values)
    blocks in µV, annotations at seconds from the first scan."""

    def __init__(self, path: str | os.PathLike, rate: int,
                 labels: Sequence[str], header: Header, equipment: str,
                 recording_mode: str, prefilter: str, trigger: bool,
                 replace: bool):
        lib = writer_library()
        target = os.fspath(path)
        encoded_target = os.fsencode(target)
        file_format = lib.tervola_file_format_of_name(encoded_target)
        if file_format < 0:
            raise InvalidArgument(
                f"{target!r}: the name chooses the format: end it in .bdf"
                " (BDF+, 24-bit) or .edf (EDF+, 16-bit)")
        self.format = file_format
        self.rate = rate
        self.labels = list(labels)
        self.trigger = trigger
        label_bytes = [_ascii("a label", label) for label in self.labels]
        self._label_array = (ctypes.c_char_p * len(label_bytes))(*label_bytes)
        sex = header.subject_sex.upper() if header.subject_sex else ""
        if sex not in ("", "M", "F"):
            raise InvalidArgument(f"subject_sex is 'M' or 'F', not"
                                  f" {header.subject_sex!r}")
        recording = recording_mode + (f", {header.recording}"
                                      if header.recording else "")
        fields = _Header(
            format=file_format, signals=len(label_bytes),
            labels=self._label_array, sample_rate=rate, range_uv=0.0,
            transducer=_ascii("transducer", header.transducer),
            prefilter=_ascii("prefilter", prefilter),
            subject_code=_ascii("subject_code", header.subject_code),
            subject_name=_ascii("subject_name", header.subject_name),
            subject_sex=sex.encode("ascii") or b"\0",
            subject_birthdate=_ascii("subject_birthdate",
                                     header.subject_birthdate),
            recording=_ascii("recording", recording),
            technician=_ascii("technician", header.technician),
            equipment=_ascii("equipment", equipment),
            annotation_signals=ANNOTATION_SIGNALS, trigger=int(trigger))
        error = ctypes.create_string_buffer(ERROR_SIZE)
        self._lib = lib
        self._file = lib.tervola_file_create(encoded_target,
                                             ctypes.byref(fields),
                                             int(bool(replace)), error,
                                             ERROR_SIZE)
        if not self._file:
            message = error.value.decode("utf-8", "replace")
            if message.endswith("exists already"):
                message += "; replace=True replaces it"
            raise TervolaError(message)
        self.target = target
        self._started = False
        self.scans_left_out = 0  # of the closed file

    @property
    def path(self) -> str:
        """Where the data is: NAME.part until closed, then NAME."""
        if not self._file:
            return self.target
        return os.fsdecode(self._lib.tervola_file_path(self._file))

    @property
    def appended(self) -> int:
        """Scans appended so far, in whole data records or waiting for the
        rest of one."""
        return (self._lib.tervola_file_scans_written(self._file) +
                self._lib.tervola_file_scans_left_out(self._file))

    def append(self, block: np.ndarray) -> None:
        """Appends scans: the signals, then the trigger value when the file
        follows the trigger."""
        if not self._started:
            self._lib.tervola_file_set_start_time(self._file, int(time.time()))
            self._started = True
        values = np.ascontiguousarray(block, dtype=np.float32)
        error = ctypes.create_string_buffer(ERROR_SIZE)
        if not self._lib.tervola_file_append(
                self._file, values.ctypes.data, values.shape[0],
                values.shape[1], error, ERROR_SIZE):
            raise TervolaError(error.value.decode("utf-8", "replace"))

    def annotate(self, onset_s: float, text: str,
                 duration_s: float = -1.0) -> None:
        self._lib.tervola_file_annotate(self._file, max(0.0, onset_s),
                                        duration_s, text.encode("utf-8"))

    def close(self) -> None:
        """Finishes the file under its name. Raises when not everything
        reached it; what did stays, and the message says where."""
        if not self._file:
            return
        error = ctypes.create_string_buffer(ERROR_SIZE)
        closed = self._lib.tervola_file_close(self._file, error, ERROR_SIZE)
        self.scans_left_out = self._lib.tervola_file_scans_left_out(self._file)
        where = self.path
        self._lib.tervola_file_free(self._file)
        self._file = None
        if not closed:
            message = error.value.decode("utf-8", "replace")
            if os.path.exists(where) and "no file was kept" not in message:
                message += f"; the data written is in {where!r}"
            raise TervolaError(message)

    def __del__(self):
        if getattr(self, "_file", None):
            self._lib.tervola_file_free(self._file)
            self._file = None
