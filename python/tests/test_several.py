"""Several virtual amplifiers streamed as one instrument."""

import numpy as np
import pytest

import tervola

TRIGGER_LINE = 0xD3  # the vendor request that turns the trigger line on


def onsets(values):
    """The scans where a trigger value goes up."""
    rising = (values[1:] != 0) & (values[:-1] == 0)
    return list(np.flatnonzero(rising) + 1)


def test_two_on_the_cable_stream_blocks_of_both_with_one_scan_index(virtual):
    # Their clocks differ, but the cable gives the second the first's; an
    # input at the same moment on both lands on the same scan.
    wire = virtual("amplifiers=2;sync=1,2;amp2.clock_ppm=200;"
                   "amp1.inputs=every:2:0.5:1;amp2.inputs=every:2:0.5:1")
    with tervola.open_many(ports=[1, 2]) as amps:
        assert amps.serials == ["TV16-00000001", "TV16-00000002"]
        amps.set_rate(512)
        amps.set_channels(range(1, 17))
        for amp in amps:
            amp.set_trigger_line(True)
        blocks = list(amps.stream(30, block_scans=64))
    expected = 0
    for block in blocks:
        assert block.shape[1] == 2 * 17  # 16 channels and a trigger each
        assert block.first_scan == expected
        expected += len(block)
    assert expected == 30 * 512
    data = np.concatenate(blocks)
    first, second = onsets(data[:, 16]), onsets(data[:, 33])
    assert len(first) == 14 and first == second
    # The slave switch (0xCD) off on the first, then on on the second.
    assert [r.value for r in wire.requests() if r.request == 0xCD] == [0, 1]


@pytest.mark.parametrize("arguments, message", [
    (dict(ports=[1, 1]), "listed twice"),
    (dict(ports=[1, 2], serials=["TV16-00000001"]), "ports or by serials"),
    (dict(serials="TV16-00000001"), "one item each"),
    (dict(ports=[1, 5]), "no amplifier on port 5"),
])
def test_amplifiers_that_cannot_all_be_opened_are_refused(virtual, arguments,
                                                         message):
    virtual("amplifiers=2")
    with pytest.raises(tervola.TervolaError, match=message):
        tervola.open_many(**arguments)
    # Nothing is left open: both open again.
    with tervola.open_many() as amps:
        assert len(amps) == 2


def test_one_amplifier_unplugged_ends_the_stream(virtual):
    virtual("amplifiers=2;sync=1,2;amp2.unplug_after=2048")
    with tervola.open_many(ports=[1, 2]) as amps:
        amps.set_rate(512)
        amps.set_channels([1, 2])
        stream = amps.stream(block_scans=64)
        got = 0
        with pytest.raises(tervola.TervolaError):
            for block in stream:
                got += len(block)
        assert 1024 <= got <= 2048


def test_the_trigger_line_of_one_amplifier_only(virtual):
    # The session reads one plan on all: the second's trigger line is on for
    # the stream only, and its value is not in the blocks.
    wire = virtual("amplifiers=2;sync=1,2;amp1.inputs=every:0.5:0.25:1")
    with tervola.open_many(ports=[1, 2]) as amps:
        amps.set_rate(512)
        amps.set_channels([1, 2])
        amps[0].set_trigger_line(True)
        data = amps.record(2, block_scans=64)
        assert data.shape == (1024, 2 + 1 + 2)
        assert len(onsets(data[:, 2])) == 3
        # Refused: a plan the session cannot read on both.
        amps[1].set_channels([1])
        with pytest.raises(tervola.TervolaError, match="same channels"):
            amps.stream(1)
    lines = [r.value for r in wire.requests() if r.request == TRIGGER_LINE]
    assert lines == [1, 1, 0]  # the first's, then the second's for the stream
