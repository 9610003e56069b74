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

CLOCKS = ("monotonic", "wall_time")


def _points(blocks: Sequence, clock: str) -> tuple[np.ndarray, np.ndarray]:
    if clock not in CLOCKS:
        raise ValueError(f"clock is one of {CLOCKS}, not {clock!r}")
    if len(blocks) < 2:
        raise ValueError("a fit needs at least two blocks")
    ends = np.array([block.first_scan + len(block) for block in blocks],
                    dtype=np.float64)
    times = np.array([getattr(block, clock) for block in blocks],
                     dtype=np.float64)
    return ends, times


def fit_scan_clock(blocks: Sequence, clock: str = "monotonic"
                   ) -> tuple[float, float]:
    """(time of scan 0, seconds per scan) on the host's clock ("monotonic"
    or "wall_time"), by least squares through the blocks' completion
    times."""
    ends, times = _points(blocks, clock)
    period, start = np.polyfit(ends - ends[0], times, 1)
    return float(start - period * ends[0]), float(period)


def scan_times(blocks: Sequence, clock: str = "monotonic") -> np.ndarray:
    """The time of every scan in the blocks, in order (lost scans have
    none)."""
    start, period = fit_scan_clock(blocks, clock)
    indices = np.concatenate([block.first_scan + np.arange(len(block))
                              for block in blocks])
    return start + period * indices
