"""Calling exports and turning their failures into TervolaError."""

from __future__ import annotations

import ctypes
from collections.abc import Iterable

from .capi import ERROR_TEXT_SIZE, library
from .errors import TervolaError


def last_error() -> tuple[int, str]:
    """The library's error register: (code, message); (0, "") when empty."""
    code = ctypes.c_uint16()
    text = ctypes.create_string_buffer(ERROR_TEXT_SIZE)
    library().OM_GetLastError(ctypes.byref(code), text)
    return code.value, text.value.decode("latin-1")


def failure(function: str, code_before: int, sets: Iterable[int] = (),
            what: str = "") -> TervolaError:
    """The error for a failed call of `function`.

    The register keeps its last code until another failure stores one, so
    a code counts as this call's reason when the call changed it, or when it
    is one that `function` stores on every failure left after the package's
    own argument checks (`sets`).
    """
    code, text = last_error()
    if code != code_before or (code and code in tuple(sets)):
        where = f" ({what})" if what else ""
        return TervolaError(f"{function} failed{where}: {text} (code {code})",
                            function=function, code=code,
                            library_message=text)
    reason = what or ("the amplifier or its driver refused the request")
    return TervolaError(
        f"{function} failed: {reason} (the library recorded no reason)",
        function=function)

def call(function: str, *arguments, sets: Iterable[int] = (),
         what: str = "") -> None:
    """Calls export `function`; raises TervolaError when it returns 0."""
    before, _ = last_error()
    if not getattr(library(), function)(*arguments):
        raise failure(function, before, sets, what)
