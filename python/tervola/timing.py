"""A time for every scan of a stream.

Each Block carries the host's time when its read completed, just after its
last scan. Those times jitter with the host's scheduling; the amplifier's
clock does not. A straight line fitted through them, as acquisition
frameworks do, gives every scan a time on the host's clock that is as
steady as the amplifier's:

    blocks = list(amp.stream(10))
    times = tervola.scan_times(blocks)          # time.monotonic() seconds
    start, period = tervola.fit_scan_clock(blocks)
    measured_rate = 1 / period

Lost scans keep their place in the count (Block.first_scan counts them), so
a gap does not bend the line.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np

from ._session import ScanClock

CLOCKS = ("monotonic", "wall_time")


def fit_scan_clock(blocks: Sequence, clock: str = "monotonic"
                   ) -> tuple[float, float]:
    """(time of scan 0, seconds per scan) on the host's clock ("monotonic"
    or "wall_time"), by least squares through the blocks' completion
    times: the library's scan clock, which the session fits the same
    way."""
    if clock not in CLOCKS:
        raise ValueError(f"clock is one of {CLOCKS}, not {clock!r}")
    if len(blocks) < 2:
        raise ValueError("a fit needs at least two blocks")
    fit = ScanClock()
    for block in blocks:
        fit.add(int(block.first_scan) + len(block),
                float(getattr(block, clock)))
    if not fit.fitted:
        raise ValueError("the blocks' scans or times do not move on: no"
                         " clock fits them")
    return fit.time_of(0), 1 / fit.rate


def scan_times(blocks: Sequence, clock: str = "monotonic") -> np.ndarray:
    """The time of every scan in the blocks, in order (lost scans have
    none)."""
    start, period = fit_scan_clock(blocks, clock)
    indices = np.concatenate([block.first_scan + np.arange(len(block))
                              for block in blocks])
    return start + period * indices
