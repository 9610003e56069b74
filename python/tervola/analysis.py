"""Handing recordings to MNE-Python."""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from typing import Any

import numpy as np

INSTALL_HINT = ("to_mne needs MNE-Python: install it with"
                " 'apt install python3-mne' (Debian) or 'pip install mne'")


def trigger_annotations(values: np.ndarray, rate: float
                        ) -> list[tuple[float, float, str]]:
    """(onset s, duration s, "trigger N") for each stretch of scans with the
    same nonzero trigger value N, as the file writer annotates them."""
    values = np.asarray(values, dtype=np.float32)
    found = []
    changes = np.flatnonzero(np.diff(values)) + 1
    starts = np.concatenate([[0], changes])
    ends = np.concatenate([changes, [len(values)]])
    for start, end in zip(starts, ends):
        level = float(values[start]) if len(values) else 0.0
        if level != 0:
            found.append((start / rate, (end - start) / rate,
                          f"trigger {level:g}"))
    return found


def to_mne(data: np.ndarray, rate: float,
           channel_names: Sequence[str] | None = None,
           ch_types: str | Sequence[str] = "eeg", *,
           channels: Sequence[int] | None = None, trigger: bool = False,
           markers: Iterable[tuple[float, str]] = ()) -> Any:
    """An mne.io.RawArray of a recording shaped (scans, values) in µV.

    Channels are named as files name them: the 10-20 labels ("EEG Fp1") of
    amplifier `channels` (default 1, 2, ...), unless named here. With
    trigger=True the last column is the trigger lines, which become
    annotations "trigger N" as in a file; `markers` (a Stream's markers:
    onset in seconds, text) become annotations too.
    """
    try:
        import mne
    except ImportError as error:
        raise ImportError(INSTALL_HINT) from error
    samples = np.asarray(data)
    if samples.ndim != 2:
        raise ValueError("data must be shaped (scans, channels)")
    annotations = []
    if trigger:
        if samples.shape[1] < 2:
            raise ValueError("trigger=True needs a trigger column after the"
                             " channels")
        annotations = trigger_annotations(samples[:, -1], rate)
        samples = samples[:, :-1]
    if channel_names is None:
        from .files import montage_labels
        numbers = (list(channels) if channels is not None
                   else range(1, samples.shape[1] + 1))
        names = montage_labels(numbers)
    else:
        names = list(channel_names)
    if len(names) != samples.shape[1]:
        raise ValueError(f"{len(names)} channel names for"
                         f" {samples.shape[1]} channels")
    annotations += [(float(onset), 0.0, text) for onset, text in markers]
    info = mne.create_info(names, float(rate), ch_types=ch_types)
    # MNE keeps volts, channels first.
    raw = mne.io.RawArray(samples.T.astype(np.float64) * 1e-6, info,
                          verbose=False)
    if annotations:
        onsets, durations, texts = zip(*sorted(annotations))
        raw.set_annotations(mne.Annotations(onsets, durations, texts))
    return raw
