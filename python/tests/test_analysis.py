"""Handing recordings to MNE."""

import builtins
import sys

import numpy as np
import pytest

import tervola

mne = pytest.importorskip("mne")


def test_to_mne_keeps_channels_rate_and_volts():
    data = np.arange(12, dtype=np.float32).reshape(4, 3)  # 4 scans, 3 chans
    raw = tervola.to_mne(data, 256, ["Fz", "Cz", "Pz"])
    assert raw.ch_names == ["Fz", "Cz", "Pz"]
    assert raw.info["sfreq"] == 256
    np.testing.assert_allclose(raw.get_data(), data.T * 1e-6)


def test_to_mne_names_types_and_places_channels_as_mne_does():
    raw = tervola.to_mne(np.zeros((10, 2), np.float32), 128)
    assert raw.ch_names == ["Fp1", "Fp2"]
    raw = tervola.to_mne(np.zeros((10, 2), np.float32), 128, channels=[15, 16])
    assert raw.ch_names == ["O1", "O2"]
    raw = tervola.to_mne(np.zeros((10, 3), np.float32), 128,
                         ["EEG Cz", "ECG chest", "Oz"])
    assert raw.ch_names == ["Cz", "ECG chest", "Oz"]
    assert raw.get_channel_types() == ["eeg", "ecg", "eeg"]
    # The standard 10-20 positions: Cz on top of the head, Fp1 in front
    # on the left.
    positions = {ch["ch_name"]: ch["loc"][:3] for ch in raw.info["chs"]}
    assert abs(positions["Cz"][0]) < 0.01 and positions["Cz"][2] > 0.05
    fp1 = tervola.to_mne(np.zeros((10, 1), np.float32), 128).info["chs"][0]
    assert fp1["loc"][0] < 0 and fp1["loc"][1] > 0.05
    assert not np.any(np.isnan(fp1["loc"][:3]))


def test_to_mne_fills_the_subject_information():
    header = tervola.Header(subject_code="S017", subject_name="Jane Doe",
                            subject_sex="F", subject_birthdate="1990-02-03")
    raw = tervola.to_mne(np.zeros((10, 1), np.float32), 128, header=header)
    subject = raw.info["subject_info"]
    assert (subject["his_id"], subject["first_name"], subject["last_name"],
            subject["sex"]) == ("S017", "Jane", "Doe", 2)
    day = subject["birthday"]
    day = day if isinstance(day, tuple) else (day.year, day.month, day.day)
    assert day == (1990, 2, 3)
    assert tervola.to_mne(np.zeros((10, 1)), 128).info["subject_info"] is None


@pytest.mark.parametrize("data, names", [
    (np.zeros(10), None), (np.zeros((10, 2)), ["a"])])
def test_to_mne_refuses_a_shape_it_cannot_map(data, names):
    with pytest.raises(ValueError):
        tervola.to_mne(data, 128, names)


def test_without_mne_to_mne_says_how_to_install_it(monkeypatch):
    real_import = builtins.__import__

    def no_mne(name, *arguments, **keywords):
        if name == "mne" or name.startswith("mne."):
            raise ImportError("No module named 'mne'")
        return real_import(name, *arguments, **keywords)

    monkeypatch.delitem(sys.modules, "mne")
    monkeypatch.setattr(builtins, "__import__", no_mne)
    with pytest.raises(ImportError, match="python3-mne.*pip install mne"):
        tervola.to_mne(np.zeros((4, 1)), 128)
