"""Impedance measurement and calibration against what the virtual amplifier
was configured with."""

import struct

import numpy as np
import pytest

import tervola

IMPEDANCES = {1: 2000, 3: 12000, 17: 30000, 20: 7500}
GAINS = {1: 1.0, 2: 1.05, 7: 0.97, 16: 1.02}
OFFSETS = {1: 12.0, 2: -25.5, 7: 30.0, 16: 0.0}


def settings(prefix, values):
    return ";".join(f"amp1.{prefix}.{key}={value}"
                    for key, value in values.items())


def test_impedances_are_those_the_amplifier_was_given(virtual):
    virtual(settings("impedance", IMPEDANCES))
    with tervola.open(1) as amp:
        ohms = amp.impedance(IMPEDANCES)
    assert list(ohms) == list(IMPEDANCES)
    for electrode, expected in IMPEDANCES.items():
        assert ohms[electrode] == pytest.approx(expected, rel=0.02), electrode


def test_by_default_every_electrode_is_measured(virtual):
    virtual("amp1.noise=0")
    with tervola.open(1) as amp:
        ohms = amp.impedance()
    assert list(ohms) == list(range(1, 21))
    for electrode, value in ohms.items():  # 5000 + 250 per electrode
        assert value == pytest.approx(5000 + 250 * electrode, rel=0.01)


def test_calibration_finds_the_gains_and_offsets_it_was_given(virtual):
    wire = virtual("amp1.gain=1;amp1.offset=0;" + settings("gain", GAINS)
                   + ";" + settings("offset", OFFSETS))
    with tervola.open(1) as amp:
        factors, offsets = amp.calibrate()
    assert factors.dtype == offsets.dtype == np.float32
    for channel, gain in GAINS.items():
        assert factors[channel - 1] == pytest.approx(1 / gain, rel=0.005)
        assert offsets[channel - 1] == pytest.approx(OFFSETS[channel], abs=1)
    stores = [r for r in wire.requests()
              if r.request == 0xBA and r.payload[:1] == b"\xb4"]
    assert len(stores) == 1  # only the identity table, nothing stored after


def test_a_stored_calibration_is_the_scaling_the_amplifier_reports(virtual):
    wire = virtual(settings("gain", GAINS))
    with tervola.open(1) as amp:
        calibration = amp.calibrate(store=True)
        stored = amp.scaling()
    last_store = [r for r in wire.requests()
                  if r.request == 0xBA and r.payload[:1] == b"\xb4"][-1]
    assert last_store.payload[3:] == struct.pack(
        "<32f", *calibration.factors, *calibration.offsets)
    np.testing.assert_array_equal(stored.factors, calibration.factors)
    np.testing.assert_array_equal(stored.offsets, calibration.offsets)


def test_after_a_procedure_rate_and_channels_must_be_set_again(amp):
    amp.set_rate(256)
    amp.set_channels([1, 2])
    amp.impedance([5])
    assert amp.rate is None and amp.channels is None
    with pytest.raises(tervola.TervolaError, match="set_rate"):
        amp.stream(1)


def test_a_failing_measurement_names_its_electrode(virtual):
    virtual("amp1.fail=0xD4")  # the routing command
    with tervola.open(1) as amp:
        with pytest.raises(tervola.TervolaError, match="electrode 2"):
            amp.impedance([2])
