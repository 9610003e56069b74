"""Recordings into a BIDS dataset, as ``tervola record --bids`` writes them.

The conversion is the tool's own, in the file writer's library
(``libtervola_file.so``): the data file copied under its BIDS name, its
sidecars (channels, events, electrodes, the amplifier's settings), and its
rows in the dataset's shared tables, which are extended, never rewritten.
"""

from __future__ import annotations

import ctypes
import math
import os
from typing import Mapping, NamedTuple, Sequence

from .errors import InvalidArgument, TervolaError
from .files import ERROR_SIZE, writer_library

ELECTRODES = 16
# The library opens only amplifiers of this hardware version.
HARDWARE_VERSION = "V2.0"


class RecordingFacts(NamedTuple):
    """What a stream knew of its amplifier that its file does not say."""
    serial: str
    virtual: bool
    channels: tuple[int, ...]
    reference: str | None  # groups as letters; None outside measure mode
    ground: str | None


class _Target(ctypes.Structure):
    _fields_ = [
        ("root", ctypes.c_char_p),
        ("subject", ctypes.c_char_p),
        ("session", ctypes.c_char_p),
        ("task", ctypes.c_char_p),
        ("run", ctypes.c_char_p),
        ("acquisition", ctypes.c_char_p),
        ("line_frequency_hz", ctypes.c_double),
        ("age_years", ctypes.c_int),
        ("sex", ctypes.c_char),
        ("replace", ctypes.c_int),
        ("amplifiers", ctypes.c_int),
        ("serials", ctypes.POINTER(ctypes.c_char_p)),
        ("is_virtual", ctypes.c_int),
        ("hardware_version", ctypes.c_char_p),
        ("reference_groups", ctypes.c_int),
        ("ground_groups", ctypes.c_int),
        ("channels", ctypes.c_int),
        ("channel_numbers", ctypes.POINTER(ctypes.c_int)),
        ("impedance_ohm", ctypes.POINTER(ctypes.c_double)),
        ("bad_above_kohm", ctypes.c_double),
    ]


def _converter():
    function = writer_library().tervola_file_to_bids
    function.restype = ctypes.c_int
    function.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Target),
                         ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                         ctypes.c_size_t]
    return function


def _label(name: str, value, required: bool = False) -> bytes | None:
    if value is None or value == "":
        if required:
            raise InvalidArgument(f"{name} is required")
        return None
    text = str(value)
    if not text.isascii() or not text.isalnum():
        raise InvalidArgument(f"{name} is letters and digits, not {text!r}")
    return text.encode("ascii")


def _group_bits(letters: str | None) -> int:
    if letters is None:
        return -1
    return sum(1 << "ABCD".index(letter) for letter in letters)


def to_bids(recording, root: str | os.PathLike, *, subject: str, task: str,
            session: str | None = None, run: int | str | None = None,
            acq: str | None = None, line_frequency: float | None = None,
            age: int | None = None, sex: str | None = None,
            impedances: Mapping[int, float] | None = None,
            bad_above: float | None = None,
            channels: Sequence[int] | None = None,
            replace: bool = False) -> str:
    """Puts a recording into the BIDS dataset under `root` (made when
    missing) and returns its data file there.

    `recording` is a finished Stream that wrote a file, or a BDF+/EDF+
    file. A stream also gives its amplifier's serial, whether it is
    virtual, the reference and ground, and its channels (for a file, give
    `channels` to place impedances). `impedances` are ohms by electrode,
    as Amplifier.impedance() measures them before the recording; channels
    whose electrode measured higher than `bad_above` kOhm are marked bad.
    `line_frequency` defaults to the notch filter's. A recording the
    dataset holds is replaced only with replace=True.
    """
    from .amplifier import Stream  # the stream's module loads this one

    facts = None
    if isinstance(recording, Stream):
        facts = recording.recording_facts
        if facts is None or recording.path is None:
            raise InvalidArgument("the stream wrote no file: stream it with"
                                  " file=NAME.bdf")
        if os.path.basename(recording.path).endswith(".part"):
            raise InvalidArgument("the stream is still writing its file:"
                                  " close it first")
        path = recording.path
        if channels is None:
            channels = facts.channels
    else:
        path = os.fspath(recording)
    if bad_above is not None and not impedances:
        raise InvalidArgument("bad_above judges the impedances given")
    if impedances and channels is None:
        raise InvalidArgument("impedances need the channels the file"
                              " recorded")
    if sex not in (None, "", "M", "F"):
        raise InvalidArgument(f"sex is 'M' or 'F', not {sex!r}")

    target = _Target(
        root=os.fsencode(os.fspath(root)),
        subject=_label("subject", subject, True),
        session=_label("session", session),
        task=_label("task", task, True),
        run=_label("run", run),
        acquisition=_label("acq", acq),
        line_frequency_hz=0.0 if line_frequency is None
        else float(line_frequency),
        age_years=-1 if age is None else int(age),
        sex=(sex or "").encode("ascii") or b"\0",
        replace=int(bool(replace)),
        reference_groups=_group_bits(facts and facts.reference),
        ground_groups=_group_bits(facts and facts.ground),
        bad_above_kohm=-1.0 if bad_above is None else float(bad_above))
    if facts is not None:
        serials = (ctypes.c_char_p * 1)(facts.serial.encode("latin-1"))
        target.amplifiers, target.serials = 1, serials
        target.is_virtual = int(facts.virtual)
        target.hardware_version = HARDWARE_VERSION.encode("ascii")
    if channels is not None:
        numbers = (ctypes.c_int * len(channels))(*map(int, channels))
        target.channels, target.channel_numbers = len(channels), numbers
    if impedances:
        ohms = [math.nan] * ELECTRODES
        for electrode, ohm in impedances.items():
            if not 1 <= int(electrode) <= ELECTRODES:
                raise InvalidArgument(f"no electrode {electrode}: they are"
                                      f" 1 to {ELECTRODES}")
            ohms[int(electrode) - 1] = float(ohm)
        target.impedance_ohm = (ctypes.c_double * ELECTRODES)(*ohms)

    data_file = ctypes.create_string_buffer(4096)
    error = ctypes.create_string_buffer(ERROR_SIZE)
    if not _converter()(os.fsencode(path), ctypes.byref(target), data_file,
                        len(data_file), error, ERROR_SIZE):
        message = error.value.decode("utf-8", "replace")
        raise TervolaError(message.replace("--force", "replace=True"))
    return os.fsdecode(data_file.value)
