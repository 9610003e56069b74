"""The two filter catalogues, as lists of named tuples.

A filter's position in its list is the index that ``set_bandpass`` and
``set_notch`` take. The fields follow the catalogue that ships with the
library: lower cut-off, upper cut-off, sampling rate, order and kind
(1 band-pass, 2 notch, 0 cut-off off).
"""

from __future__ import annotations

import ctypes
import math
from typing import NamedTuple

import numpy as np

from .capi import FilterSpec, library

OFF = 0
BANDPASS = 1
NOTCH = 2


class Filter(NamedTuple):
    low_hz: float
    high_hz: float
    rate_hz: float
    order: int
    kind: int


def _catalogue(count_function: str, copy_function: str) -> list[Filter]:
    lib = library()
    count = ctypes.c_int32()
    getattr(lib, count_function)(ctypes.byref(count))
    if count.value <= 0:
        return []
    specs = (FilterSpec * count.value)()
    getattr(lib, copy_function)(specs)
    return [_filter(entry.value) for entry in specs]


def _filter(values) -> Filter:
    # The shortest decimal that reads back as the stored single-precision
    # value: 0.1, not 0.10000000149011612.
    low, high, rate, order, kind = (float(str(np.float32(v))) for v in values)
    # Order and kind are whole numbers stored as floats.
    whole = [int(v) if math.isfinite(v) and v == int(v) else v
             for v in (order, kind)]
    return Filter(low, high, rate, *whole)


def filter_folder() -> str:
    """The folder where the library reads the catalogues' table files."""
    lib = library()
    room = lib.GetSystemDirectoryA(None, 0)
    text = ctypes.create_string_buffer(room)
    length = lib.GetSystemDirectoryA(text, room) if room else 0
    if length == 0 or length >= room:
        return ""
    return text.value.decode(errors="replace")


def bandpass_filters() -> list[Filter]:
    """The band-pass catalogue (empty when its table file was not found in
    :func:`filter_folder`)."""
    return _catalogue("OM_GetNumberOfFilter", "OM_GetFilterSpec")


def notch_filters() -> list[Filter]:
    """The notch catalogue (empty when its table file was not found in
    :func:`filter_folder`)."""
    return _catalogue("OM_GetNumberOfNotch", "OM_GetNotchSpec")


def find(filters: list[Filter], **fields: float) -> int:
    """The index of the first filter whose named fields equal the given
    values (floats compared to within 1e-3). Raises LookupError naming what
    was looked for and what there is."""
    unknown = set(fields) - set(Filter._fields)
    if unknown:
        raise TypeError(f"no filter field {sorted(unknown)[0]!r}")
    for index, entry in enumerate(filters):
        if all(math.isclose(getattr(entry, name), value, abs_tol=1e-3)
               for name, value in fields.items()):
            return index
    wanted = ", ".join(f"{name}={value:g}" for name, value in fields.items())
    rates = sorted({entry.rate_hz for entry in filters})
    at_rate = [entry for entry in filters if "rate_hz" in fields and
               math.isclose(entry.rate_hz, fields["rate_hz"], abs_tol=1e-3)]
    if not filters:
        there = "the catalogue is empty (its table file was not found)"
    elif at_rate:
        there = "the filters for that rate are " + ", ".join(
            f"{entry.low_hz:g}-{entry.high_hz:g} Hz" for entry in at_rate)
    else:
        there = "the catalogue has filters for " + ", ".join(
            f"{rate:g}" for rate in rates) + " Hz"
    raise LookupError(f"no filter with {wanted}; {there}")
