"""Several amplifiers as one instrument: the first listed drives the
others' sample clocks through the sync cable, and their scans are put
together by scan index.

    import tervola
    with tervola.open_many(ports=[1, 2]) as amps:
        amps.set_rate(512)
        amps.set_channels(range(1, 17))
        for block in amps.stream(10):  # (scans, 32) µV, in the order listed
            ...
"""

from __future__ import annotations

import weakref
from collections.abc import Iterable, Iterator, Sequence

import numpy as np

from . import _checks as check
from .amplifier import (MAX_AMPLIFIERS, MAX_BUFFER_SCANS, Amplifier, Block,
                        Stream, _Reads, _StreamState, devices, open)
from ._calls import call
from .errors import InvalidArgument, TervolaError


def open_many(ports: Sequence[int] | None = None,
              serials: Sequence[str] | None = None) -> Amplifiers:
    """Opens the amplifiers listed by port or by serial number, in that
    order (the first drives the others' clocks), or every one present.
    An amplifier listed twice is refused before any is opened; when one
    cannot be opened, those opened before it are closed again."""
    if ports is not None and serials is not None:
        raise InvalidArgument("list the amplifiers by ports or by serials")
    if ports is None and serials is None:
        ports = [found.port for found in devices()]
        if not ports:
            raise TervolaError("no amplifier found")
    if isinstance(ports, (str, bytes)) or isinstance(serials, str):
        raise InvalidArgument("list the amplifiers, one item each")
    listed = list(ports if ports is not None else serials)
    if not 1 <= len(listed) <= MAX_AMPLIFIERS:
        raise InvalidArgument(f"1 to {MAX_AMPLIFIERS} amplifiers, not"
                              f" {len(listed)}")
    for at, item in enumerate(listed):
        if item in listed[:at]:
            raise InvalidArgument(f"{item!r} is listed twice: list each"
                                  " amplifier once")
    opened: list[Amplifier] = []
    try:
        for item in listed:
            opened.append(open(port=item) if ports is not None
                          else open(serial=item))
    except BaseException:
        for amplifier in opened:
            amplifier.close()
        raise
    return Amplifiers(opened)


class Amplifiers:
    """Open amplifiers recorded together; index it for each Amplifier (to
    set what differs). Use it as a context manager, or call close()."""

    def __init__(self, amplifiers: Iterable[Amplifier]):
        self._amplifiers = tuple(amplifiers)

    def __enter__(self) -> Amplifiers:
        return self

    def __exit__(self, *_exception) -> None:
        self.close()

    def __len__(self) -> int:
        return len(self._amplifiers)

    def __getitem__(self, index: int) -> Amplifier:
        return self._amplifiers[index]

    def __iter__(self) -> Iterator[Amplifier]:
        return iter(self._amplifiers)

    def __repr__(self) -> str:
        return "<tervola.Amplifiers %s>" % ", ".join(
            "closed" if amplifier.closed else amplifier.serial
            for amplifier in self._amplifiers)

    def close(self) -> None:
        """Closes every amplifier; the first failure is raised after all
        were closed."""
        failed = None
        for amplifier in self._amplifiers:
            try:
                amplifier.close()
            except TervolaError as error:
                failed = failed or error
        if failed is not None:
            raise failed

    @property
    def serials(self) -> list[str]:
        return [amplifier.serial for amplifier in self._amplifiers]

    def set_rate(self, rate: int) -> None:
        for amplifier in self._amplifiers:
            amplifier.set_rate(rate)

    def set_channels(self, channels: Iterable[int]) -> None:
        channels = list(channels)
        for amplifier in self._amplifiers:
            amplifier.set_channels(channels)

    def stream(self, seconds: float | None = None,
               block_scans: int | None = None,
               reads_in_flight: int = 4) -> Stream:
        """Starts every amplifier (the others first, which wait for the
        driving one on the cable) and yields blocks of scans that all of
        them delivered: float32 (scans, values) in µV, each amplifier's
        values (its channels, then its trigger value when on) in the order
        listed, first_scan counting from the start. Scans that one of them
        lost are lost for all. Closing the stream stops them all."""
        amplifiers = self._amplifiers
        rates = {amplifier.rate for amplifier in amplifiers}
        if None in rates or any(a.channels is None for a in amplifiers):
            raise TervolaError("set_rate and set_channels before streaming")
        if len(rates) != 1:
            raise TervolaError("the amplifiers need one rate, not"
                               f" {sorted(rates)}")
        rate = rates.pop()
        # One plan for all: the session reads the same channels of each.
        if len({tuple(a.channels) for a in amplifiers}) != 1:
            raise TervolaError("the amplifiers of one stream record the same"
                               " channels; set them with set_channels on the"
                               " group")
        if seconds is not None:
            seconds = check.positive_seconds("seconds", seconds)
        if block_scans is None:
            block_scans = min(MAX_BUFFER_SCANS, max(1, rate // 10))
        block_scans = check.integer("block_scans", block_scans, 1,
                                    MAX_BUFFER_SCANS)
        reads_in_flight = check.integer("reads_in_flight", reads_in_flight,
                                        1, 64)
        for at, amplifier in enumerate(amplifiers):
            amplifier._idle_handle()
            amplifier._check_filters_match_rate(amplifier.channels)
            # The first drives the others' clocks.
            amplifier.set_slave(0 if at == 0 else 1)
        total = None if seconds is None else max(1, round(seconds * rate))
        state = _StreamState(rate, None)

        def run():
            for amplifier in amplifiers:
                amplifier._idle_handle()
            for amplifier in amplifiers:
                amplifier._active_stream = this
                amplifier._owner.streaming = True
            try:
                yield from _together(amplifiers, total, block_scans,
                                     reads_in_flight, rate, state)
            finally:
                for amplifier in amplifiers:
                    amplifier._active_stream = None
                    amplifier._owner.stream_ended()

        stream = Stream(run(), state)
        # Only a weak reference, as a single amplifier's stream keeps.
        this = weakref.ref(stream)
        return stream

    def record(self, seconds: float,
               block_scans: int | None = None) -> np.ndarray:
        """Records `seconds` of every amplifier: one float32 array."""
        seconds = check.positive_seconds("seconds", seconds)
        blocks = list(self.stream(seconds, block_scans))
        return np.concatenate([block.view(np.ndarray) for block in blocks])


def _together(amplifiers: Sequence[Amplifier], total: int | None,
              block_scans: int, reads_in_flight: int, rate: int,
              state: _StreamState) -> Iterator[Block]:
    channels = amplifiers[0].channels
    wanted = [amplifier._trigger_line for amplifier in amplifiers]
    trigger = any(wanted)
    # The session reads one plan on all: with the trigger line on one, it is
    # on for the stream on all, and the values not asked for are left out.
    borrowed = [amplifier for amplifier, on in zip(amplifiers, wanted)
                if trigger and not on]
    reads = _Reads([amplifier._handle for amplifier in amplifiers],
                   block_scans, reads_in_flight, rate, channels,
                   trigger=trigger, trigger_of_each=trigger)
    # The session puts every amplifier's channels first and their trigger
    # values after; a block has each amplifier's values together.
    width, count = len(channels), len(amplifiers)
    columns = np.concatenate([
        np.r_[k * width:(k + 1) * width,
              [count * width + k] if wanted[k] else []]
        for k in range(count)]).astype(np.intp)
    failure_in_flight = False
    try:
        for amplifier in borrowed:
            call("OM_EnableTriggerLine", amplifier._handle, 1)
        reads.prepare()
        state.wake = reads.wake
        reads.start()
        delivered = 0
        while (total is None or delivered < total) and \
                not state.stop.is_set():
            try:
                block, completed, lost = reads.next_block(
                    None if total is None else total - delivered)
            except TervolaError:
                if state.stop.is_set():
                    break
                raise
            together = block[:, columns]
            state.take(together, completed, lost)
            delivered += len(together)
            yield together
    except GeneratorExit:
        raise
    except BaseException:
        failure_in_flight = True
        raise
    finally:
        try:
            reads.end(failure_in_flight)
        finally:
            for amplifier in borrowed:
                if not amplifier.closed:
                    call("OM_EnableTriggerLine", amplifier._handle, 0)
