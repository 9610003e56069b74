"""tervola stream and --lsl end to end, against inlets and outlets written
on liblsl's C interface (through ctypes), and against the BDF+ file the same
session wrote. Runs inside a network namespace of its own with liblsl's
loopback configuration (in_network_namespace.sh); the environment names the
tool (TERVOLA_TOOL) and liblsl (TERVOLA_LIBLSL)."""

import ctypes
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import numpy

TOOL = os.environ["TERVOLA_TOOL"]
LSL = ctypes.CDLL(os.environ["TERVOLA_LIBLSL"])
WAIT_S = 20.0  # generous: the events come within a second
LOST = -2  # liblsl's lsl_lost_error

vp = ctypes.c_void_p
LSL.lsl_local_clock.restype = ctypes.c_double
LSL.lsl_resolve_byprop.argtypes = [ctypes.POINTER(vp), ctypes.c_uint32, ctypes.c_char_p,
                                   ctypes.c_char_p, ctypes.c_int32, ctypes.c_double]
LSL.lsl_create_inlet.restype = vp
LSL.lsl_create_inlet.argtypes = [vp, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
LSL.lsl_get_fullinfo.restype = vp
LSL.lsl_get_fullinfo.argtypes = [vp, ctypes.c_double, ctypes.POINTER(ctypes.c_int32)]
LSL.lsl_open_stream.argtypes = [vp, ctypes.c_double, ctypes.POINTER(ctypes.c_int32)]
LSL.lsl_pull_chunk_f.restype = ctypes.c_ulong
LSL.lsl_pull_chunk_f.argtypes = [vp, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_double),
                                 ctypes.c_ulong, ctypes.c_ulong, ctypes.c_double,
                                 ctypes.POINTER(ctypes.c_int32)]
LSL.lsl_destroy_inlet.argtypes = [vp]
for name in ("lsl_get_name", "lsl_get_type", "lsl_get_source_id"):
    getattr(LSL, name).restype = ctypes.c_char_p
    getattr(LSL, name).argtypes = [vp]
for name in ("lsl_get_desc",):
    getattr(LSL, name).restype = vp
    getattr(LSL, name).argtypes = [vp]
LSL.lsl_child.restype = vp
LSL.lsl_child.argtypes = [vp, ctypes.c_char_p]
LSL.lsl_next_sibling_n.restype = vp
LSL.lsl_next_sibling_n.argtypes = [vp, ctypes.c_char_p]
LSL.lsl_child_value_n.restype = ctypes.c_char_p
LSL.lsl_child_value_n.argtypes = [vp, ctypes.c_char_p]
LSL.lsl_create_streaminfo.restype = vp
LSL.lsl_create_streaminfo.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32,
                                      ctypes.c_double, ctypes.c_int, ctypes.c_char_p]
LSL.lsl_create_outlet.restype = vp
LSL.lsl_create_outlet.argtypes = [vp, ctypes.c_int32, ctypes.c_int32]
LSL.lsl_destroy_outlet.argtypes = [vp]
LSL.lsl_have_consumers.argtypes = [vp]
LSL.lsl_push_sample_strt.argtypes = [vp, ctypes.POINTER(ctypes.c_char_p), ctypes.c_double]


def resolve(prop, value, timeout=WAIT_S):
    found = (vp * 1)()
    if LSL.lsl_resolve_byprop(found, 1, prop.encode(), value.encode(), 1, timeout) < 1:
        return None
    return found[0]


class Inlet:
    """A liblsl inlet that pulls every sample of a float32 stream."""

    def __init__(self, info, recover=False):
        self.handle = LSL.lsl_create_inlet(info, 360, 0, 1 if recover else 0)
        error = ctypes.c_int32(0)
        self.info = LSL.lsl_get_fullinfo(self.handle, WAIT_S, ctypes.byref(error))
        self.channels = len(self.labels())
        LSL.lsl_open_stream(self.handle, WAIT_S, ctypes.byref(error))
        assert error.value == 0, error.value
        self.values, self.stamps = [], []

    def labels(self):
        labels, channel = [], LSL.lsl_child(LSL.lsl_child(LSL.lsl_get_desc(self.info), b"channels"),
                                            b"channel")
        while channel and LSL.lsl_child_value_n(channel, b"label"):
            labels.append(LSL.lsl_child_value_n(channel, b"label").decode())
            channel = LSL.lsl_next_sibling_n(channel, b"channel")
        return labels

    def pull(self, timeout=0.2):
        """Pulls what has come; the error code (0, or LOST)."""
        scans = 4096
        data = (ctypes.c_float * (scans * self.channels))()
        stamps = (ctypes.c_double * scans)()
        error = ctypes.c_int32(0)
        n = LSL.lsl_pull_chunk_f(self.handle, data, stamps, len(data), scans, timeout,
                                 ctypes.byref(error))
        got = n // self.channels
        if got:
            self.values.append(numpy.ctypeslib.as_array(data)[:got * self.channels]
                               .reshape(got, self.channels).copy())
            self.stamps.append(numpy.ctypeslib.as_array(stamps)[:got].copy())
        return error.value

    def pull_until_lost(self, deadline_s):
        end = time.monotonic() + deadline_s
        while time.monotonic() < end:
            if self.pull() == LOST:
                return True
        return False

    def samples(self):
        return numpy.concatenate(self.values), numpy.concatenate(self.stamps)

    def close(self):
        LSL.lsl_destroy_inlet(self.handle)


def read_bdf(path):
    """A BDF+ file's signals in µV (scans x channels), their labels, and
    its annotations as (onset s, text)."""
    with open(path, "rb") as f:
        header = f.read(256)
        signals = int(header[252:256])
        fields = f.read(256 * signals)
        records = int(header[236:244])

        def field(offset, width):
            base = offset * signals
            return [fields[base + i * width:base + (i + 1) * width].decode().strip()
                    for i in range(signals)]
        labels = field(0, 16)
        pmin = numpy.array(list(map(float, field(104, 8))))
        pmax = numpy.array(list(map(float, field(112, 8))))
        dmin = numpy.array(list(map(float, field(120, 8))))
        dmax = numpy.array(list(map(float, field(128, 8))))
        per_record = list(map(int, field(216, 8)))
        raw = numpy.frombuffer(f.read(), dtype=numpy.uint8)
    record_bytes = 3 * sum(per_record)
    raw = raw[:records * record_bytes].reshape(records, record_bytes)
    data, annotations, start = [], [], 0
    for s, count in enumerate(per_record):
        part = raw[:, 3 * start:3 * (start + count)].reshape(-1, 3).astype(numpy.int32)
        start += count
        if labels[s] == "BDF Annotations":
            for record in part.reshape(records, -1).astype(numpy.uint8):
                for tal in bytes(record).split(b"\x00"):
                    pieces = tal.split(b"\x14")
                    onset = pieces[0].split(b"\x15")[0]
                    for text in pieces[1:]:
                        if onset and text:
                            annotations.append((float(onset), text.decode()))
            continue
        digital = part[:, 0] | (part[:, 1] << 8) | (part[:, 2] << 16)
        digital = numpy.where(digital >= 1 << 23, digital - (1 << 24), digital)
        gain = (pmax[s] - pmin[s]) / (dmax[s] - dmin[s])
        data.append((digital - dmin[s]) * gain + pmin[s])
    signal_labels = [label for label in labels if label != "BDF Annotations"]
    resolution = (pmax[0] - pmin[0]) / (dmax[0] - dmin[0])
    return numpy.stack(data, axis=1), signal_labels, annotations, resolution


def align(received, recorded, resolution):
    """The file's scan index of the first scan an inlet received."""
    close = numpy.all(numpy.abs(recorded - received[0]) <= resolution, axis=1)
    matches = numpy.flatnonzero(close)
    assert len(matches) == 1, f"{len(matches)} places in the file match"
    return int(matches[0])


class ToolRun:
    """The tool in the background, in this test's network namespace."""

    def __init__(self, *arguments, virtual=""):
        self.process = subprocess.Popen(
            [TOOL, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, TERVOLA_VIRTUAL=virtual))

    def finish(self, timeout=120):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, err


class StreamTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_an_inlet_gets_every_sample_of_the_file_on_a_straight_clock(self):
        seconds, rate = 60, 38400
        run = ToolRun("stream", "--out", self.path("s.bdf"), "--rate", str(rate),
                      "--seconds", str(seconds))
        by_type = resolve("type", "EEG")
        self.assertIsNotNone(by_type)
        self.assertEqual(LSL.lsl_get_source_id(by_type), b"TV16-00000001")
        inlet = Inlet(resolve("source_id", "TV16-00000001"))
        self.assertEqual(LSL.lsl_get_name(inlet.info), b"tervola TV16-00000001")
        self.assertTrue(inlet.pull_until_lost(seconds + 30), "the stream did not end")
        status, out, err = run.finish()
        self.assertEqual(status, 0, err)
        received, stamps = inlet.samples()

        recorded, labels, _, resolution = read_bdf(self.path("s.bdf"))
        self.assertEqual(inlet.labels(), labels)
        self.assertEqual(len(recorded), seconds * rate)
        first = align(received, recorded, resolution)
        # An inlet gets what is pushed once it has subscribed: resolving
        # twice and subscribing take a second or two of the minute.
        self.assertLess(first, 5 * rate, "the inlet came in more than 5 s late")
        common = min(len(received), len(recorded) - first)
        self.assertEqual(common, len(recorded) - first, "samples are missing")
        difference = numpy.abs(received[:common] - recorded[first:first + common])
        self.assertLessEqual(difference.max(), resolution / 2 + 1e-3)

        index = numpy.arange(len(stamps), dtype=numpy.float64)
        fit = numpy.polyfit(index, stamps - stamps[0], 1)
        residual = stamps - stamps[0] - numpy.polyval(fit, index)
        rms_us = 1e6 * numpy.sqrt(numpy.mean(residual ** 2))
        print(f"time stamps: {rms_us:.2f} µs RMS from a straight line, "
              f"{1 / fit[0]:.3f} Hz", flush=True)
        self.assertLess(rms_us, 50)
        self.assertAlmostEqual(1 / fit[0], rate, delta=rate * 1e-3)
        inlet.close()

    def test_markers_from_the_network_land_in_the_file_within_a_scan(self):
        rate = 512
        stimuli = LSL.lsl_create_outlet(
            LSL.lsl_create_streaminfo(b"Stimuli", b"Markers", 1, 0.0, 3, b"stimulus-pc"), 0, 360)
        self.addCleanup(LSL.lsl_destroy_outlet, stimuli)
        run = ToolRun("record", "--out", self.path("m.bdf"), "--seconds", "9", "--lsl",
                      "--lsl-markers", "name='Stimuli'")
        inlet = Inlet(resolve("source_id", "TV16-00000001"))
        end = time.monotonic() + WAIT_S
        while not LSL.lsl_have_consumers(stimuli):
            self.assertLess(time.monotonic(), end, "tervola never took in the markers")
            inlet.pull(0.05)
        sent = []
        for i in range(50):
            stamp = LSL.lsl_local_clock()
            LSL.lsl_push_sample_strt(stimuli, (ctypes.c_char_p * 1)(f"cue {i}".encode()), stamp)
            sent.append(stamp)
            end = time.monotonic() + 0.1
            while time.monotonic() < end:
                inlet.pull(0.02)
        self.assertTrue(inlet.pull_until_lost(30))
        status, out, err = run.finish()
        self.assertEqual(status, 0, err)
        self.assertIn("50 LSL markers placed", err)

        recorded, _, annotations, resolution = read_bdf(self.path("m.bdf"))
        received, stamps = inlet.samples()
        first = align(received, recorded, resolution)
        scan0_time = stamps[0] - first / rate
        placed = {text: onset for onset, text in annotations}
        for i, stamp in enumerate(sent):
            with self.subTest(marker=i):
                self.assertIn(f"cue {i}", placed)
                self.assertLessEqual(abs(placed[f"cue {i}"] - (stamp - scan0_time)), 1 / rate)
        inlet.close()

    def test_two_amplifiers_on_the_cable_are_one_stream_as_in_the_file(self):
        rate, serials = 512, ["TV16-00000001", "TV16-00000002"]
        # Each amplifier's lines at the same times, with values of its own.
        run = ToolRun("stream", "--amplifiers", "all", "--out", self.path("two.bdf"),
                      "--seconds", "8", "--trigger-each",
                      virtual="amplifiers=2;sync=1,2;amp1.inputs=every:1:0.25:1;"
                      "amp2.inputs=every:1:0.5:4")
        inlet = Inlet(resolve("source_id", "+".join(serials)))
        self.assertEqual(LSL.lsl_get_name(inlet.info), b"tervola " + "+".join(serials).encode())
        acquisition = LSL.lsl_child(LSL.lsl_get_desc(inlet.info), b"acquisition")
        self.assertEqual(LSL.lsl_child_value_n(acquisition, b"serial_number"),
                         "+".join(serials).encode())
        self.assertTrue(inlet.pull_until_lost(WAIT_S + 8), "the stream did not end")
        status, out, err = run.finish()
        self.assertEqual(status, 0, err)
        received, _ = inlet.samples()

        recorded, labels, annotations, resolution = read_bdf(self.path("two.bdf"))
        self.assertEqual(len(labels), 32)
        self.assertEqual(inlet.labels(), labels + ["Trigger", "Trigger " + serials[1]])
        first = align(received[:, :32], recorded, resolution)
        self.assertEqual(len(received), len(recorded) - first, "samples are missing")
        self.assertLessEqual(numpy.abs(received[:, :32] - recorded[first:]).max(),
                             resolution / 2 + 1e-3)
        # Each TRIG channel rises where the file annotates its amplifier's lines.
        for column, text in ((32, "trigger 1"), (33, f"trigger 4 ({serials[1]})")):
            with self.subTest(trigger=text):
                level = received[:, column]
                self.assertEqual(set(numpy.unique(level)), {0.0, float(text.split()[1])})
                rises = first + 1 + numpy.flatnonzero((level[1:] != 0) & (level[:-1] == 0))
                onsets = [round(onset * rate) for onset, t in annotations if t == text]
                self.assertGreaterEqual(len(rises), 4)
                self.assertEqual(list(rises), [o for o in onsets if o > first])
        inlet.close()

    def test_an_unplugged_amplifier_ends_the_stream_and_keeps_the_file(self):
        run = ToolRun("stream", "--out", self.path("u.bdf"), virtual="amp1.unplug_after=1536")
        inlet = Inlet(resolve("source_id", "TV16-00000001"))
        self.assertTrue(inlet.pull_until_lost(WAIT_S), "the inlet did not see the stream lost")
        status, out, err = run.finish()
        self.assertEqual(status, 1, err)
        self.assertIn("kept in the file", err)
        recorded, _, _, _ = read_bdf(self.path("u.bdf"))
        self.assertGreater(len(recorded), 0)
        inlet.close()

    def test_ctrl_c_closes_the_outlets_and_a_second_stream_is_busy(self):
        run = ToolRun("stream")
        inlet = Inlet(resolve("source_id", "TV16-00000001"))
        markers = resolve("source_id", "TV16-00000001 markers")
        self.assertIsNotNone(markers)
        second = ToolRun("stream")
        status, out, err = second.finish()
        self.assertEqual(status, 1)
        self.assertIn("TV16-00000001 is busy", err)
        self.assertEqual(inlet.pull(1.0), 0, "the first stream suffered from the second")
        run.process.send_signal(signal.SIGINT)
        self.assertTrue(inlet.pull_until_lost(WAIT_S))
        status, out, err = run.finish()
        self.assertEqual(status, 0, err)
        self.assertIn("stopped by Ctrl-C", err)
        self.assertIsNone(resolve("source_id", "TV16-00000001 markers", 1.0))
        inlet.close()


class LabRecorderTest(unittest.TestCase):
    """The lab's recorder takes the streams into an XDF file, which Debian's
    libxdf reads (xdf_dump), while a marker program sends markers."""

    def test_the_xdf_file_agrees_with_the_bdf_file(self):
        rate, seconds = 512, 20
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        bdf, xdf = os.path.join(folder.name, "r.bdf"), os.path.join(folder.name, "r.xdf")
        stimuli = LSL.lsl_create_outlet(
            LSL.lsl_create_streaminfo(b"Stimuli", b"Markers", 1, 0.0, 3, b"stimulus-pc"), 0, 360)
        self.addCleanup(LSL.lsl_destroy_outlet, stimuli)
        run = ToolRun("record", "--out", bdf, "--seconds", str(seconds), "--trigger",
                      "--lsl", "--lsl-markers", "name='Stimuli'",
                      virtual="amp1.inputs=every:2:0.5:4")
        self.assertIsNotNone(resolve("source_id", "TV16-00000001 markers"))
        recorder = subprocess.Popen(
            [os.environ["TERVOLA_LABRECORDER"], xdf, 'source_id="TV16-00000001"',
             'source_id="TV16-00000001 markers"', 'name="Stimuli"'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            env=dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(os.environ["TERVOLA_LIBLSL"])))
        sent = 0
        while run.process.poll() is None:
            text = f"cue {sent}".encode()
            LSL.lsl_push_sample_strt(stimuli, (ctypes.c_char_p * 1)(text), LSL.lsl_local_clock())
            sent += 1
            time.sleep(0.25)
        status, out, err = run.finish()
        self.assertEqual(status, 0, err)
        log, _ = recorder.communicate("\n", timeout=60)
        self.assertEqual(recorder.returncode, 0, log)

        read = subprocess.run([os.environ["TERVOLA_XDF_DUMP"], xdf, folder.name],
                              capture_output=True, text=True)
        self.assertEqual(read.returncode, 0, read.stderr)
        dump = read.stdout.splitlines()
        streams = [line[7:].split("|") for line in dump if line.startswith("stream ")]
        names = [stream[0] for stream in streams]
        eeg = names.index("tervola TV16-00000001")
        recorded, labels, annotations, resolution = read_bdf(bdf)
        self.assertEqual(streams[eeg][4].split(","), labels + ["Trigger"])
        values = numpy.fromfile(os.path.join(folder.name, f"{eeg}.f32"), dtype=numpy.float32)
        values = values.reshape(-1, len(labels) + 1)
        stamps = numpy.fromfile(os.path.join(folder.name, f"{eeg}.time"))
        first = align(values[:, :-1], recorded, resolution)
        common = min(len(values), len(recorded) - first)
        self.assertGreater(common, (seconds - 5) * rate)
        self.assertLessEqual(
            numpy.abs(values[:common, :-1] - recorded[first:first + common]).max(),
            resolution / 2 + 1e-3)
        scan0_time = stamps[0] - first / rate

        placed = {}
        for onset, text in annotations:
            placed.setdefault(text, onset)
        markers = [line[7:].split("|", 2) for line in dump if line.startswith("marker ")]
        checked = {"tervola TV16-00000001 markers": 0, "Stimuli": 0}
        end_time = scan0_time + len(recorded) / rate
        for stream, stamp, text in markers:
            # The marker program's last markers came after the recording:
            # counted, and rightly in no file.
            if not text.startswith("cue ") or float(stamp) >= end_time - 1 / rate:
                continue
            with self.subTest(stream=stream, marker=text):
                self.assertIn(text, placed)
                self.assertLessEqual(abs(float(stamp) - scan0_time - placed[text]), 1 / rate)
                checked[stream] += 1
        # The recorder joins a few seconds in; the markers since are all there.
        for stream, count in checked.items():
            self.assertGreater(count, (seconds - 8) * 4, stream)
        triggers = [line for line in markers if line[2] == "trigger 4"]
        self.assertGreaterEqual(len(triggers), 5)


class PythonTest(unittest.TestCase):
    """Stream publishes through the tool's outlet (libtervola_lsl.so)."""

    def test_a_python_stream_publishes_what_its_file_holds(self):
        import tervola
        self.assertTrue(tervola.lsl_available())
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "p.bdf")
        finished = threading.Event()

        def consume():
            # As a lab's program would, in a thread of its own, until the
            # stream has ended and nothing more comes.
            inlet = Inlet(resolve("source_id", "TV16-00000001"))
            inlets.append(inlet)
            while not finished.is_set():
                inlet.pull(0.05)
            while True:
                chunks = len(inlet.stamps)
                if inlet.pull(0.5) != 0 or len(inlet.stamps) == chunks:
                    break
        inlets = []
        consumer = threading.Thread(target=consume)
        with tervola.open() as amplifier:
            amplifier.set_rate(512)
            amplifier.set_channels([1, 2, 3])
            for block in amplifier.stream(4, file=path, lsl=True, lsl_name="from python"):
                if not consumer.is_alive() and not inlets:
                    consumer.start()
        finished.set()
        consumer.join()
        # Gone from the network with the stream's end.
        self.assertIsNone(resolve("source_id", "TV16-00000001", 1.0))
        inlet = inlets[0]
        self.assertEqual(LSL.lsl_get_name(inlet.info), b"from python")
        received, stamps = inlet.samples()
        recorded, labels, _, resolution = read_bdf(path)
        self.assertEqual(inlet.labels(), labels)
        first = align(received, recorded, resolution)
        self.assertEqual(len(received), len(recorded) - first)
        self.assertLessEqual(numpy.abs(received - recorded[first:]).max(), resolution / 2 + 1e-3)
        self.assertAlmostEqual(stamps[-1] - stamps[0], (len(stamps) - 1) / 512, delta=2e-3)


if __name__ == "__main__":
    unittest.main()
