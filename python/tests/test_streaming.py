"""Streaming: shape, rate, continuity across reads, the notch, stopping."""

import gc
import os
import signal
import threading
import time

import numpy as np
import pytest

import tervola
from conftest import BULK_READ, PIPE_RESET, VENDOR_REQUEST
from tervola import _session

START, STOP = 0xF7, 0xB8


def configured(amp, rate=512, channels=(1, 4, 9)):
    amp.set_rate(rate)
    amp.set_channels(channels)
    return amp


def request_code(entry):
    return entry.input[1] if entry.code == VENDOR_REQUEST else None


def test_blocks_have_the_configured_channels_and_add_up_to_the_duration(amp):
    configured(amp)
    blocks = list(amp.stream(2, block_scans=100))
    assert all(b.dtype == np.float32 and b.shape[1] == 3 for b in blocks)
    assert [len(b) for b in blocks] == [100] * 10 + [24]
    assert amp.wire.requests()[-1].request == STOP


def test_several_reads_are_in_flight_before_the_amplifier_starts(amp):
    configured(amp)
    amp.record(0.5, block_scans=64)
    entries = amp.wire.entries()
    start = next(i for i, e in enumerate(entries) if request_code(e) == START)
    posted = [e for e in entries[:start]
              if e.code == BULK_READ and e.fields["ov"] == "1"]
    assert len(posted) >= 2
    # 64 scans of 16 four-byte values: 4096 bytes, so the driver's transfer
    # is the next multiple of 512 above, 4608, behind the 38-byte header.
    assert all(int(e.fields["out"]) == 38 + 4608 for e in posted)


def recording(virtual, block_scans, settings=""):
    """Half a second of recording number 0 of a freshly configured
    amplifier, read in blocks of `block_scans`."""
    virtual(settings)
    with tervola.open(1) as amp:
        return configured(amp).record(0.5, block_scans=block_scans)


def test_no_scan_is_lost_or_repeated_across_reads(virtual):
    # The virtual amplifier sends the same bytes for the same recording,
    # however it is read: many small reads must give what few large ones
    # give, boundary for boundary. In real time, so that reads wait for
    # their scans and complete from the amplifier's side.
    real_time = "clock=realtime;timescale=1"
    few = recording(virtual, 256, real_time)
    many = recording(virtual, 7, real_time)
    assert few.shape == many.shape == (256, 3)
    assert np.array_equal(few, many)
    assert not np.array_equal(few[:-1], few[1:])  # the signal moves


def test_closing_the_generator_stops_the_amplifier_and_frees_the_handle(amp):
    configured(amp)
    stream = amp.stream(block_scans=32)
    for _ in range(3):
        next(stream)
    mark = amp.wire.mark()
    stream.close()
    after = amp.wire.since(mark)
    codes = [request_code(e) or e.code for e in after]
    assert codes.index(STOP) < codes.index(PIPE_RESET)
    # Every read posted has completed: none is left with the driver.
    entries = amp.wire.entries()
    posted = [e for e in entries if e.code == BULK_READ and
              e.fields["ok"] == "1"]
    assert len(posted) == len([e for e in entries if e.kind == "done"])
    data = amp.record(0.25)  # the same handle, streaming again
    assert data.shape == (128, 3)


def test_leaving_a_loop_over_a_stream_stops_the_amplifier(amp):
    configured(amp)
    for block in amp.stream(block_scans=32):
        break
    assert amp.wire.requests()[-1].request == STOP
    assert amp.record(0.25).shape == (128, 3)


def test_a_second_stream_on_the_same_amplifier_is_refused(amp):
    configured(amp)
    stream = amp.stream(block_scans=32)
    next(stream)
    with pytest.raises(tervola.TervolaError, match="stream is running"):
        amp.stream(1)
    stream.close()


def test_closing_the_amplifier_ends_its_stream(virtual):
    wire = virtual()
    amp = configured(tervola.open(1))
    stream = amp.stream(block_scans=32)
    next(stream)
    amp.close()
    kinds = [request_code(e) or e.code or e.kind for e in wire.entries()
             if e.kind != "done"]
    assert kinds[-3:] == [STOP, PIPE_RESET, "close"]
    with pytest.raises(StopIteration):
        next(stream)


def spectrum_db(channel, rate):
    window = np.hanning(len(channel))
    power = np.abs(np.fft.rfft((channel - channel.mean()) * window)) ** 2
    frequencies = np.fft.rfftfreq(len(channel), 1 / rate)
    return frequencies, 10 * np.log10(power + 1e-30)


def line_db(data, rate, hz=50):
    frequencies, db = spectrum_db(data[:, 0].astype(np.float64), rate)
    return db[np.argmin(abs(frequencies - hz))]


@pytest.mark.parametrize("rate", [256, 1024])
def test_the_mains_line_lies_at_50_hz_at_the_configured_rate(amp, rate):
    configured(amp, rate, [1])
    data = amp.record(2)
    assert data.shape == (2 * rate, 1)
    frequencies, db = spectrum_db(data[:, 0].astype(np.float64), rate)
    above_alpha = frequencies > 30
    peak = frequencies[above_alpha][np.argmax(db[above_alpha])]
    assert peak == pytest.approx(50, abs=1)


def test_the_notch_removes_the_50_hz_line(amp):
    rate = 512
    notches = [f for f in tervola.notch_filters()
               if f.rate_hz == rate and f.low_hz < 50 < f.high_hz]
    if not notches:
        pytest.skip("no 50 Hz notch for 512 Hz in the catalogue")
    configured(amp, rate, [1])
    amp.set_notch(1, None)
    plain = amp.record(4)[rate:]
    amp.set_notch(1, notches[0])
    notched = amp.record(4)[rate:]  # after the filter has settled
    frequencies, db = spectrum_db(plain[:, 0].astype(np.float64), rate)
    neighbours = db[(abs(frequencies - 50) > 3) & (abs(frequencies - 50) < 8)]
    assert line_db(plain, rate) > np.median(neighbours) + 10  # a line at all
    assert line_db(notched, rate) < line_db(plain, rate) - 20


def test_with_the_trigger_line_on_each_scan_ends_with_the_lines(amp):
    configured(amp, 256, [2, 3])
    amp.set_digital_out(1, True)
    amp.set_trigger_line(True)
    data = amp.record(0.25)
    assert data.shape == (64, 3)
    assert set(data[:, -1]) == {1.0}
    amp.set_trigger_line(False)
    assert amp.record(0.25).shape == (64, 2)


def test_reads_still_held_by_the_driver_after_the_reset_are_awaited(virtual):
    # The reads after the first stay with the driver; each ends 300 ms
    # after the reset, its buffer then overwritten: closing must not return
    # (and free the buffers) before that.
    virtual("amp1.stall_after=1;amp1.reset_leaves_reads=300;timescale=1")
    with configured(tervola.open(1)) as amp:
        stream = amp.stream(block_scans=32)
        next(stream)
        began = time.monotonic()
        stream.close()
        assert time.monotonic() - began >= 0.3


def test_reads_the_driver_never_lets_go_of_are_kept_not_freed(virtual):
    virtual("amp1.stall_after=1;amp1.reset_leaves_reads=never;"
            "amp1.cancel_leaves_reads=1")
    kept = _session.orphans_held()
    with configured(tervola.open(1)) as amp:
        stream = amp.stream(block_scans=32, reads_in_flight=3)
        next(stream)
        with pytest.raises(tervola.TervolaError, match="kept for the driver"):
            stream.close()
        assert _session.orphans_held() - kept == 3
    # Closing the handle ends them; only then are they freed.
    assert _session.orphans_held() == kept


def test_an_amplifier_unplugged_while_streaming_raises(virtual):
    virtual("amp1.unplug_after=100")
    with configured(tervola.open(1)) as amp:
        # The read's own failure is reported, not the failed stop after it.
        with pytest.raises(tervola.TervolaError, match="unplugged or stopped answering"):
            amp.record(1, block_scans=32)


@pytest.mark.parametrize("reads_in_flight", [4, 16])
def test_an_unplug_delivers_every_read_that_completed_before_it(
        virtual, reads_in_flight):
    # On the virtual clock the reads in flight complete at once; the re-post
    # after the unplug is refused while they still wait to be taken.
    wire = virtual("amp1.unplug_after=2000")
    delivered = 0
    with configured(tervola.open(1)) as amp:
        with pytest.raises(tervola.TervolaError, match="unplugged or stopped answering"):
            for block in amp.stream(10, block_scans=32,
                                    reads_in_flight=reads_in_flight):
                delivered += len(block)
    sent = sum((len(e.fields["ans"]) // 2 - 38) // (4 * 3)
               for e in wire.entries()
               if e.kind == "done" and e.fields["ok"] == "1")
    assert sent > 1900
    assert delivered == sent


def test_ctrl_c_during_a_stall_takes_effect_at_once(virtual):
    # The read after the first stalls. The library's waits run ten times
    # slower, so that the session's stall rule (four reads, at least 2 s,
    # scaled) is 20 s away when the signal comes: an interrupt that had to
    # wait for it shows, however busy the machine.
    scale = 10
    wire = virtual(f"amp1.stall_after=1;timescale={scale}")
    timeout_s = scale * 2
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    with configured(tervola.open(1)) as amp:
        stream = amp.stream(block_scans=32)
        next(stream)
        timer = threading.Timer(0.3, interrupt)
        timer.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                next(stream)
            seen = time.monotonic()
        finally:
            timer.cancel()
        assert seen - sent[0] < timeout_s / 4
    assert wire.requests()[-1].request == STOP


def test_scripted_inputs_show_in_the_trigger_column(virtual):
    # Pulses of 4 for an eighth of a second every quarter, from 0.25 s on,
    # and the value 1 from 0.5 s: no C++ needed to make triggers move.
    virtual("amp1.inputs=every:0.25:0.125:4,0.5:1")
    with tervola.open(1) as amp:
        configured(amp, rate=256, channels=(1,))
        amp.set_trigger_line(True)
        trigger = amp.record(1.0)[:, 1]
    expected = np.zeros(256)
    expected[128:] = 1
    for onset in (64, 128, 192):
        expected[onset:onset + 32] += 4
    assert np.array_equal(trigger, expected)


def stop_then_close(entries):
    """The stop request and the close of a record, as indexes."""
    stops = [i for i, e in enumerate(entries) if request_code(e) == STOP]
    closes = [i for i, e in enumerate(entries) if e.kind == "close"]
    return stops, closes


@pytest.mark.parametrize("settings", [
    "",  # reads complete as fast as they are read
    "timescale=1;amp1.stall_after=3",  # the stream waits for a read
])
def test_close_from_another_thread_stops_the_stream_then_closes(virtual,
                                                                settings):
    for _ in range(10):
        wire = virtual(settings)  # a fresh amplifier: the stall counts reads
        amp = configured(tervola.open(1))
        stream = amp.stream(block_scans=16)
        two_blocks = threading.Event()
        outcome = []

        def consume():
            try:
                for count, _ in enumerate(stream):
                    if count == 1:
                        two_blocks.set()
                outcome.append("ended")
            except BaseException as error:  # what the test reports
                outcome.append(error)

        consumer = threading.Thread(target=consume)
        mark = wire.mark()
        consumer.start()
        assert two_blocks.wait(10)
        amp.close()
        consumer.join(10)
        assert outcome == ["ended"]
        assert amp.closed
        after = wire.since(mark)
        stops, closes = stop_then_close(after)
        assert stops and closes == [len(after) - 1]
        assert stops[-1] < closes[0]


def test_a_cycle_of_amplifier_and_stream_closes_the_handle_after_the_stream(
        virtual):
    wire = virtual()
    amp = configured(tervola.open(1))
    stream = amp.stream(block_scans=16)
    next(stream)
    amp.kept = stream  # the amplifier holds its stream, which holds it
    mark = wire.mark()
    del amp, stream
    gc.collect()
    stops, closes = stop_then_close(wire.since(mark))
    assert stops and closes and stops[-1] < closes[0]
    with tervola.open(1):
        pass  # the handle went
