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


def test_to_mne_names_channels_as_files_do():
    raw = tervola.to_mne(np.zeros((10, 2), np.float32), 128)
    assert raw.ch_names == ["EEG Fp1", "EEG Fp2"]
    raw = tervola.to_mne(np.zeros((10, 2), np.float32), 128, channels=[15, 16])
    assert raw.ch_names == ["EEG O1", "EEG O2"]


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
