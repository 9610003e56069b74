"""Fixtures: the virtual amplifier, configured through TERVOLA_VIRTUAL, and
the wire it recorded (its I/O record file)."""

from __future__ import annotations

import itertools
from pathlib import Path
from typing import NamedTuple

import pytest

VENDOR_REQUEST = 0x220020
BULK_READ = 0x220024
TRANSFER_SIZE = 0x220038
PIPE_RESET = 0x220044

REPOSITORY = Path(__file__).resolve().parents[2]


class Entry(NamedTuple):
    kind: str  # open, close, ioctl, cancel
    fields: dict
    input: bytes

    @property
    def code(self) -> int:
        return int(self.fields.get("code", "0"), 0)


class Request(NamedTuple):
    request: int
    value: int
    payload: bytes


class Wire:
    """What the virtual driver was asked to do, read from its record."""

    def __init__(self, path: Path):
        self.path = path

    def entries(self) -> list[Entry]:
        if not self.path.exists():
            return []
        entries = []
        # The driver may be writing a line while the session's thread
        # reads: only whole lines count.
        text = self.path.read_text()
        for line in text[:text.rfind("\n") + 1].splitlines():
            kind, *words = line.split()
            fields = dict(word.split("=", 1) for word in words)
            entries.append(Entry(kind, fields,
                                 bytes.fromhex(fields.pop("in", ""))))
        return entries

    def ioctls(self, code: int | None = None) -> list[Entry]:
        return [e for e in self.entries() if e.kind == "ioctl"
                and (code is None or e.code == code)]

    def requests(self) -> list[Request]:
        """Vendor requests other than reading the information text."""
        found = []
        for entry in self.ioctls(VENDOR_REQUEST):
            block = entry.input
            request = Request(block[1], int.from_bytes(block[2:4], "little"),
                              block[38:])
            if request.request != 0xD2:
                found.append(request)
        return found

    def mark(self) -> int:
        """A point in the record; since() gives what came after it."""
        return len(self.entries())

    def since(self, mark: int) -> list[Entry]:
        return self.entries()[mark:]


_serial = itertools.count()


@pytest.fixture
def virtual(tmp_path, monkeypatch):
    """configure(settings) sets up the virtual amplifiers for the next open
    and returns the Wire of their record. Unless the settings say otherwise,
    scans come on the virtual clock (as fast as they are read, so that no
    time-out depends on the machine's load) and the library's waits run at
    a hundredth of their length."""
    def configure(settings: str = "") -> Wire:
        path = tmp_path / f"record-{next(_serial)}.log"
        if "timescale=" not in settings:
            settings += ";timescale=0.01"
        if "clock=" not in settings:
            settings += ";clock=virtual"
        monkeypatch.setenv("TERVOLA_VIRTUAL", f"{settings};record={path}")
        return Wire(path)
    return configure


@pytest.fixture
def amp(virtual):
    """An open default virtual amplifier and the wire after its opening."""
    import tervola
    wire = virtual()
    with tervola.open(1) as amplifier:
        amplifier.wire = wire
        yield amplifier

