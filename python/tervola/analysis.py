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


# The kinds of signal that labels name as files do ("ECG chest"); any
# other label is an EEG electrode.
_LABEL_TYPES = {"EEG": "eeg", "ECG": "ecg", "EOG": "eog", "EMG": "emg",
                "RESP": "resp", "TEMP": "temperature"}


def _name_and_type(label: str) -> tuple[str, str]:
    """("Fp1", "eeg") for a file's "EEG Fp1": MNE's montages name an
    electrode by its position alone."""
    kind, _, rest = label.partition(" ")
    if rest and kind.upper() in _LABEL_TYPES:
        return (rest if kind.upper() == "EEG" else label,
                _LABEL_TYPES[kind.upper()])
    return label, "eeg"


def _subject_info(header, mne) -> dict | None:
    """MNE's subject record from a Header's subject fields."""
    if header is None:
        return None
    info: dict = {}
    if header.subject_code:
        info["his_id"] = header.subject_code
    if header.subject_name:
        first, _, last = header.subject_name.partition(" ")
        info["first_name"], info["last_name"] = first, last
    if header.subject_sex:
        info["sex"] = {"M": 1, "F": 2}.get(header.subject_sex.upper(), 0)
    if header.subject_birthdate:
        import datetime
        birthday = datetime.date.fromisoformat(header.subject_birthdate)
        # MNE before 1.6 takes the day as (year, month, day).
        version = tuple(int(part) for part in mne.__version__.split(".")[:2])
        info["birthday"] = birthday if version >= (1, 6) else (
            birthday.year, birthday.month, birthday.day)
    return info or None


def to_mne(data: np.ndarray, rate: float,
           channel_names: Sequence[str] | None = None,
           ch_types: str | Sequence[str] | None = None, *,
           channels: Sequence[int] | None = None, trigger: bool = False,
           markers: Iterable[tuple[float, str]] = (),
           montage: str | None = "standard_1020", header=None) -> Any:
    """An mne.io.RawArray of a recording shaped (scans, values) in µV.

    Channels are named by their positions as MNE's standard montages name
    them ("Fp1"): the 10-20 positions of amplifier `channels` (default 1,
    2, ...), unless named here; a name as files write it ("EEG Fp1", "ECG
    chest") gives the channel's type, unless ch_types does. The electrodes
    get the positions of `montage` (an MNE standard montage; None for
    none). `header` (a Header) fills the subject information. With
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
        labels = montage_labels(numbers)
    else:
        labels = list(channel_names)
    if len(labels) != samples.shape[1]:
        raise ValueError(f"{len(labels)} channel names for"
                         f" {samples.shape[1]} channels")
    names, types = zip(*(_name_and_type(label) for label in labels)) \
        if labels else ((), ())
    annotations += [(float(onset), 0.0, text) for onset, text in markers]
    info = mne.create_info(list(names), float(rate),
                           ch_types=list(types) if ch_types is None
                           else ch_types)
    subject = _subject_info(header, mne)
    if subject:
        info["subject_info"] = subject
    # MNE keeps volts, channels first.
    raw = mne.io.RawArray(samples.T.astype(np.float64) * 1e-6, info,
                          verbose=False)
    if montage is not None:
        raw.set_montage(mne.channels.make_standard_montage(montage),
                        on_missing="ignore", verbose=False)
    if annotations:
        onsets, durations, texts = zip(*sorted(annotations))
        raw.set_annotations(mne.Annotations(onsets, durations, texts))
    return raw
