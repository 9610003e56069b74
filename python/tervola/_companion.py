"""Finding and loading the libraries built beside libtervola (the file
writer, the LSL outlet): the same places, in the same order, for each."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from pathlib import Path
from typing import Iterable, Iterator, Mapping

from .errors import TervolaError

# name: (restype, argtypes), declared on the library once it is loaded.
Functions = Mapping[str, tuple[object, list]]


def candidates(file_name: str, environment_variable: str,
               link_name: str) -> Iterator[Path | str]:
    """Where the library `file_name` may be, in the order tried: beside
    this package, beside the tervola library, where `environment_variable`
    names it (the file, or a folder that holds it), and on the system's
    library path (as ``-l`` `link_name` would find it)."""
    yield Path(__file__).resolve().parent / file_name
    try:
        from .capi import library
        yield Path(library().path).resolve().parent / file_name
    except TervolaError:
        pass
    configured = os.environ.get(environment_variable)
    if configured:
        where = Path(configured)
        yield where / file_name if where.is_dir() else where
    yield ctypes.util.find_library(link_name) or file_name


def load_first(
        places: Iterable[Path | str], functions: Functions
) -> tuple[ctypes.CDLL | None, list[tuple[str, OSError | None]]]:
    """The first of `places` that loads, with `functions` declared on it
    (None when none did), and the places tried before it, each with why it
    failed to load (None: no file there). A bare name, for the system's
    library path, is handed to the loader without looking for a file."""
    tried: list[tuple[str, OSError | None]] = []
    for path in map(str, places):
        if os.path.dirname(path) and not os.path.exists(path):
            tried.append((path, None))
            continue
        try:
            handle = ctypes.CDLL(path)
        except OSError as error:
            tried.append((path, error))
            continue
        for name, (restype, argtypes) in functions.items():
            function = getattr(handle, name)
            function.restype, function.argtypes = restype, argtypes
        return handle, tried
    return None, tried
