"""The numbers that the library's public header (tervola.h) defines and
ctypes cannot read from the library itself: the error codes and the sizes
of the records. A package made from the sources (pip install, or the build
tree's staged copy) carries them in ``_header_values``, written from the
header when it was made; the sources read the header of their tree."""

from __future__ import annotations

import re
from pathlib import Path

HEADER_FILE = Path(__file__).resolve().parents[2] / "api" / "tervola.h"


def header_values(text: str) -> dict[str, int]:
    """Every ``#define TERVOLA_NAME number`` of the header's text."""
    return {name: int(value) for name, value in re.findall(
        r"^#define (TERVOLA_[A-Z0-9_]+) ([0-9]+)u?\b", text, re.MULTILINE)}


try:
    from ._header_values import VALUES
except ImportError:  # the sources
    VALUES = header_values(HEADER_FILE.read_text(encoding="utf-8"))
