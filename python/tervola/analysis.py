"""Handing recordings to MNE-Python."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np

INSTALL_HINT = ("to_mne needs MNE-Python: install it with"
                " 'apt install python3-mne' (Debian) or 'pip install mne'")


def to_mne(data: np.ndarray, rate: float,
           channel_names: Sequence[str] | None = None,
           ch_types: str | Sequence[str] = "eeg") -> Any:
    """An mne.io.RawArray of a recording shaped (scans, channels) in µV;
    channels are named "1", "2", ... unless named here."""
    try:
        import mne
    except ImportError as error:
        raise ImportError(INSTALL_HINT) from error
    samples = np.asarray(data)
    if samples.ndim != 2:
        raise ValueError("data must be shaped (scans, channels)")
    names = list(channel_names) if channel_names is not None else [
        str(k + 1) for k in range(samples.shape[1])]
    if len(names) != samples.shape[1]:
        raise ValueError(f"{len(names)} channel names for"
                         f" {samples.shape[1]} channels")
    info = mne.create_info(names, float(rate), ch_types=ch_types)
    # MNE keeps volts, channels first.
    return mne.io.RawArray(samples.T.astype(np.float64) * 1e-6, info,
                           verbose=False)
