"""Recordings from Python: files written by the tool's writer, markers,
timing and lost scans, and what the amplifier's mode and failures say."""

import itertools
import os
import struct

import numpy as np
import pytest

import tervola

mne = pytest.importorskip("mne")
mne.set_log_level("ERROR")


def scripted_blocks(scans):
    """Settings for blocks of one scan each: (channel value, trigger)."""
    return ";".join("amp1.block=" + struct.pack("<ff", value, level).hex()
                    for value, level in scans)


def read_file(path):
    reader = mne.io.read_raw_bdf if str(path).endswith(".bdf") else \
        mne.io.read_raw_edf
    return reader(str(path), preload=True)


def annotations(raw):
    return [(float(onset), round(float(duration), 3), text)
            for onset, duration, text in zip(raw.annotations.onset,
                                             raw.annotations.duration,
                                             raw.annotations.description)]


@pytest.mark.parametrize("mode", [tervola.Mode.MEASURE,
                                  tervola.Mode.IMPEDANCE,
                                  tervola.Mode.CALIBRATION, 3])
def test_mode_reads_back_what_set_mode_took(amp, mode):
    amp.set_mode(mode)
    assert amp.mode() == mode
    assert isinstance(amp.mode(), int)


def test_the_mode_byte_stays_available(amp):
    amp.set_mode(tervola.Mode.MEASURE)
    assert amp.mode_byte() == 1


def test_triggers_and_markers_reach_the_file_and_to_mne_alike(virtual,
                                                               tmp_path):
    # Eight scans a second, one per read: the trigger goes 0, 4, 0, 8 for
    # half a second each.
    levels = [0] * 4 + [4] * 4 + [0] * 4 + [8] * 4
    virtual(scripted_blocks([(10.0, level) for level in levels]))
    out = tmp_path / "run.bdf"
    with tervola.open(1) as amp:
        amp.set_rate(8)
        amp.set_channels([3])
        amp.set_trigger_line(True)
        stream = amp.stream(2, block_scans=1, file=out)
        blocks = []
        for block in stream:
            blocks.append(block)
            if len(blocks) in (3, 11):
                stream.mark(f"marker {len(blocks)}")
        assert stream.path == str(out)
    assert not os.path.exists(f"{out}.part")
    raw = read_file(out)
    assert raw.ch_names == ["EEG F7"]
    data = np.concatenate(blocks)
    ours = tervola.to_mne(data, 8, channels=[3], trigger=True,
                          markers=stream.markers)
    # MNE's montages name an electrode by its position alone.
    assert ours.ch_names == ["F7"]
    found = annotations(raw)
    assert [a for a in found if a[2].startswith("trigger")] == [
        (pytest.approx(0.5), 0.5, "trigger 4"),
        (pytest.approx(1.5), 0.5, "trigger 8")]
    assert [a[2] for a in found if a[2].startswith("marker")] == [
        "marker 3", "marker 11"]
    # The file keeps onsets to 100 µs.
    assert [a[1:] for a in annotations(ours)] == [a[1:] for a in found]
    np.testing.assert_allclose([a[0] for a in annotations(ours)],
                               [a[0] for a in found], atol=2e-4)
    np.testing.assert_allclose(raw.get_data(), ours.get_data(), atol=1e-7)


def test_the_header_carries_labels_subject_and_equipment(amp, tmp_path):
    out = tmp_path / "subject.edf"
    amp.set_rate(500)
    amp.set_channels([1, 2])
    filters = tervola.bandpass_filters()
    amp.set_bandpass([1, 2], tervola.find(filters, rate_hz=500, low_hz=0.5,
                                          high_hz=70))
    header = tervola.Header(subject_code="S017", subject_name="Jane Doe",
                            subject_sex="F", subject_birthdate="1990-02-03",
                            technician="Kim")
    amp.record(1, file=out, labels=["Cz", "ECG chest"], header=header)
    raw = read_file(out)
    assert raw.ch_names == ["EEG Cz", "ECG chest"]
    subject = raw._raw_extras[0]["subject_info"]
    assert (subject["id"], subject["name"], subject["sex"]) == (
        "S017", "Jane_Doe", "F")
    with open(out, "rb") as f:
        fixed = f.read(256).decode("ascii")
    assert "Kim virtual_TV16-00000001 measure mode" in fixed
    # Two signals and eight annotation signals.
    signal_fields = open(out, "rb").read(256 + 10 * 256)[256:]
    assert signal_fields.count(b"AgAgCl electrode") == 2
    assert signal_fields.count(b"HP:0.5Hz LP:70Hz") == 2


@pytest.mark.parametrize("name, replace, outcome", [
    ("new.bdf", False, "BDF+"),
    ("new.EDF", False, "EDF+"),
    ("existing.bdf", False, "exists already; replace=True replaces it"),
    ("existing.bdf", True, "BDF+"),
    ("notes.txt", False, "end it in .bdf"),
])
def test_the_name_chooses_the_format_and_nothing_is_replaced_unasked(
        amp, tmp_path, name, replace, outcome):
    (tmp_path / "existing.bdf").write_text("an earlier recording")
    out = tmp_path / name
    amp.set_rate(256)
    amp.set_channels([1])
    mark = amp.wire.mark()
    if outcome in ("BDF+", "EDF+"):
        amp.record(0.5, file=out, replace=replace)
        assert open(out, "rb").read(1) == (b"\xff" if outcome == "BDF+"
                                           else b"0")
    else:
        with pytest.raises(tervola.TervolaError, match=outcome):
            amp.record(0.5, file=out, replace=replace)
        assert all(r.request != 0xF7 for r in amp.wire.requests()[mark:])
    assert not os.path.exists(f"{out}.part")
    if name == "existing.bdf" and not replace:
        assert (tmp_path / name).read_text() == "an earlier recording"


def test_an_unplug_says_so_and_keeps_what_was_recorded(virtual, tmp_path):
    virtual("amp1.unplug_after=600")
    out = tmp_path / "unplugged.bdf"
    with tervola.open(1) as amp:
        amp.set_rate(256)
        amp.set_channels([1, 2])
        with pytest.raises(tervola.TervolaError,
                           match=r"unplugged or stopped answering; the [\d.]+"
                                 r" s recorded so far are kept in") as failure:
            amp.record(10, block_scans=32, file=out)
    assert failure.value.function in ("OM_GetData", None)
    raw = read_file(out)
    assert 1.5 <= raw.n_times / 256 <= 600 / 256


def test_a_stall_says_so_in_the_tools_words(virtual):
    virtual("amp1.stall_after=2;timescale=0.001")
    with tervola.open(1) as amp:
        amp.set_rate(256)
        amp.set_channels([1])
        with pytest.raises(tervola.TervolaError,
                           match=r"the amplifier stopped sending samples"
                                 r" \(nothing arrived for [\d.]+ s\)"):
            amp.record(10, block_scans=32)


def test_a_short_read_counts_its_missing_scans_as_lost(virtual):
    # The second read brings one scan of four.
    full = [(1.0, 0)] * 4
    settings = ";".join("amp1.block=" + b"".join(
        struct.pack("<f", v) for v, _ in scans).hex()
        for scans in (full, full[:1], full))
    virtual(settings)
    with tervola.open(1) as amp:
        amp.set_rate(256)
        amp.set_channels([1])
        stream = amp.stream(block_scans=4)
        blocks = [next(stream) for _ in range(4)]
        stream.close()
    assert [len(b) for b in blocks] == [4, 1, 4, 4]
    assert [b.first_scan for b in blocks] == [0, 4, 8, 12]
    assert [b.lost_scans for b in blocks] == [0, 3, 3, 3]
    assert stream.lost_scans == 3


def test_blocks_carry_times_that_fit_the_rate(virtual):
    virtual("timescale=1;clock=realtime")
    rate = 512
    with tervola.open(1) as amp:
        amp.set_rate(rate)
        amp.set_channels([1])
        blocks = list(amp.stream(3, block_scans=64))
    monotonic = [b.monotonic for b in blocks]
    assert all(later > earlier for earlier, later in
               zip(monotonic, monotonic[1:]))
    assert all(abs(b.wall_time - b.monotonic - (blocks[0].wall_time -
                                                blocks[0].monotonic)) < 0.5
               for b in blocks)
    start, period = tervola.fit_scan_clock(blocks)
    # How late the blocks were taken, beside the fit: a busy machine wakes
    # the reader late, and the fit can be no better than that.
    ends = np.array([b.first_scan + len(b) for b in blocks])
    late = np.array(monotonic) - (start + period * ends)
    spread = max(0.005, float(np.ptp(late)))
    span = (ends[-1] - ends[0]) / rate
    assert period * rate == pytest.approx(1, abs=max(1e-3, 2 * spread / span))
    times = tervola.scan_times(blocks)
    assert len(times) == 3 * rate
    assert np.all(np.diff(times) > 0)
    assert times[-1] == pytest.approx(blocks[-1].monotonic - period,
                                      abs=spread + 0.01)


def test_the_scan_clock_fits_blocks_taken_at_their_times():
    # Blocks of 64 scans at 512 Hz whose completion times sit on the clock,
    # each seen a little late: the fit finds the clock.
    class Taken(list):
        pass

    period, start = 1 / 512, 100.0
    blocks = []
    for index, delay in enumerate([0.001, 0.003, 0.0, 0.002, 0.001, 0.003]):
        block = Taken([0] * 64)
        block.first_scan = 64 * index
        block.monotonic = start + period * 64 * (index + 1) + delay
        block.wall_time = block.monotonic + 1e9
        block.lost_scans = 0
        blocks.append(block)
    fitted_start, fitted_period = tervola.fit_scan_clock(blocks)
    assert fitted_period == pytest.approx(period, rel=2e-3)
    assert fitted_start == pytest.approx(start, abs=0.004)


@pytest.mark.parametrize("interrupted", ["in the loop", "as a read arrives"])
def test_ctrl_c_keeps_every_whole_record_of_what_was_read(
        virtual, tmp_path, monkeypatch, interrupted):
    # On the virtual clock the reads in flight complete at once: when the
    # interrupt comes, several have brought samples no block has shown yet.
    wire = virtual()
    out = tmp_path / "run.bdf"
    if interrupted == "as a read arrives":
        # Ctrl-C seen right after the library handed a block out.
        handed_out = tervola._session.Session.next
        calls = itertools.count(1)

        def next_block(session, raise_failure=True):
            block = handed_out(session, raise_failure)
            if next(calls) == 6:
                raise KeyboardInterrupt
            return block
        monkeypatch.setattr(tervola._session.Session, "next", next_block)
    with tervola.open(1) as amp:
        amp.set_rate(256)  # data records of 32 scans
        amp.set_channels([1, 2])
        with pytest.warns(UserWarning, match=r"scans\) did not fill a data"
                          r" record and were left out") as warned:
            with pytest.raises(KeyboardInterrupt):
                for block in amp.stream(block_scans=25, file=out):
                    if block.first_scan + len(block) >= 125 and \
                            interrupted == "in the loop":
                        raise KeyboardInterrupt
    read = sum((len(e.fields["ans"]) // 2 - 38) // (4 * 2)
               for e in wire.entries()
               if e.kind == "done" and e.fields["ok"] == "1")
    assert read > 150
    assert read_file(out).n_times == read // 32 * 32
    assert f"({read % 32} scans)" in str(warned[0].message)


def test_to_bids_refuses_what_makes_no_dataset_and_keeps_a_recording(
        amp, tmp_path):
    amp.set_rate(256)
    amp.set_channels([1, 2])
    root = tmp_path / "dataset"
    stream = amp.stream(1, file=tmp_path / "run.bdf")
    for _ in stream:
        pass
    without_file = amp.stream(1)
    refused = [
        (without_file, dict(subject="01", task="rest"), "no file"),
        (stream, dict(subject="0-1", task="rest"), "letters and digits"),
        (stream, dict(subject="01", task=""), "task is required"),
        (stream, dict(subject="01", task="rest", bad_above=50),
         "impedances"),
        (stream, dict(subject="01", task="rest", impedances={17: 1e3}),
         "electrode 17"),
        (tmp_path / "run.bdf", dict(subject="01", task="rest",
                                    impedances={1: 1e3}), "channels"),
    ]
    for recording, options, message in refused:
        with pytest.raises(tervola.InvalidArgument, match=message):
            tervola.to_bids(recording, root, **options)
    assert not root.exists()

    data = tervola.to_bids(stream, root, subject="01", task="rest")
    before = open(data, "rb").read()
    with pytest.raises(tervola.TervolaError, match="replace=True"):
        tervola.to_bids(stream, root, subject="01", task="rest")
    assert open(data, "rb").read() == before
    assert tervola.to_bids(stream, root, subject="01", task="rest",
                           replace=True) == data
