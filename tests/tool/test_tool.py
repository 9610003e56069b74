"""End-to-end tests of the tervola tool on the virtual amplifier.

Runs the built program (TERVOLA_TOOL) with the virtual amplifier configured
through TERVOLA_VIRTUAL, and reads the files it writes with two readers that
share no code with it: EDFlib's own reader (EDF_SUMMARY, a small C program)
and MNE-Python.
"""
import os
import re
import resource
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

TOOL = os.environ.get("TERVOLA_TOOL", "tervola")
EDF_SUMMARY = os.environ.get("EDF_SUMMARY", "edf_summary")

# Settings of the virtual amplifier that every run shares: the library's
# pauses shortened and the samples produced as fast as they are read.
FAST = "timescale=0.01;clock=virtual"
# The equipment field of a file: the virtual amplifier says that it is one;
# over the emulated USB device the amplifier is a real one to the tool.
EQUIPMENT = ("tervola" if "TERVOLA_EMULATED_PROGRAM" in os.environ
             else "virtual") + " TV16-00000001"


def run_tool(*arguments, virtual=FAST, timeout=120):
    """The tool run to its end; `virtual` None: no backend configured."""
    environment = dict(os.environ, TERVOLA_VIRTUAL=virtual)
    if virtual is None:
        for name in ("TERVOLA_VIRTUAL", "TERVOLA_USB"):
            environment.pop(name, None)
    return subprocess.run([TOOL, *arguments], env=environment,
                          capture_output=True, text=True, timeout=timeout)


def start_tool(*arguments, virtual, ignored=()):
    """The tool running, with the stop signals at their defaults except
    those `ignored`, as a shell leaves them for a background job."""
    def dispositions():
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN if number in ignored
                          else signal.SIG_DFL)
    return subprocess.Popen([TOOL, *arguments],
                            env=dict(os.environ, TERVOLA_VIRTUAL=virtual),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, preexec_fn=dispositions)


def wait_until(condition, process, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            raise AssertionError("the tool did not get there: %s" %
                                 (process.communicate()[1],))
        time.sleep(0.01)


def data_started(part):
    """Whether the file being written holds its first data record: more
    bytes than its header, whose size the header gives at byte 184."""
    try:
        with open(part, "rb") as f:
            header = f.read(192)
            size = os.fstat(f.fileno()).st_size
    except FileNotFoundError:
        return False
    return len(header) == 192 and size > int(header[184:192])


class MessageReader:
    """The tool's message stream, read as it comes, so that a test can wait
    for a line."""

    def __init__(self, process):
        self.lines = []
        self._thread = threading.Thread(target=self._read,
                                        args=(process.stderr,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            self.lines.append(line)

    def saw(self, text):
        return any(text in line for line in list(self.lines))

    def text(self):
        self._thread.join(timeout=60)
        return "".join(self.lines)


def run_with_file_size_limit(limit, *arguments):
    """The tool under `ulimit -f`, SIGXFSZ ignored: writes beyond `limit`
    bytes fail with EFBIG as on a full disk."""
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run([TOOL, *arguments],
                          env=dict(os.environ, TERVOLA_VIRTUAL=FAST),
                          capture_output=True, text=True, timeout=120,
                          preexec_fn=limit_file_size, restore_signals=False)


def summary(path):
    """What EDFlib's reader finds in a file."""
    result = subprocess.run([EDF_SUMMARY, path], capture_output=True,
                            text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError("EDFlib cannot read %s: %s" % (path,
                                                            result.stderr))
    found = {"signals": [], "annotations": [], "header": {},
             "transducer": [], "prefilter": []}
    for line in result.stdout.splitlines():
        key, _, rest = line.partition(" ")
        if key == "signal":
            index, rate, unit, low, high, samples, mean, label = \
                rest.split(None, 7)
            label = label.rstrip()
            found["signals"].append(
                dict(label=label, rate=float(rate), unit=unit, low=float(low),
                     high=float(high), samples=int(samples), mean=float(mean)))
        elif key == "annotation":
            onset, duration, text = rest.split(" ", 2)
            found["annotations"].append((float(onset), float(duration), text))
        elif key == "header":
            field, _, text = rest.partition(" ")
            found["header"][field] = text.rstrip()
        elif key in ("transducer", "prefilter"):
            found[key].append(rest.partition(" ")[2].rstrip())
        elif key != "signals":  # the count: the list says it
            found[key] = float(rest)
    return found


def read_with_mne(path):
    import mne
    mne.set_log_level("ERROR")
    reader = mne.io.read_raw_bdf if path.endswith(".bdf") else \
        mne.io.read_raw_edf
    return reader(path, preload=True)


def spectrum(samples, rate):
    """Power spectrum averaged over 2-second Hann windows; 0.5 Hz bins."""
    window = int(2 * rate)
    taper = np.hanning(window)
    segments = [samples[i:i + window] for i in
                range(0, len(samples) - window + 1, window // 2)]
    power = np.mean([np.abs(np.fft.rfft((s - s.mean()) * taper)) ** 2
                     for s in segments], axis=0)
    return np.fft.rfftfreq(window, 1.0 / rate), power


def line_to_floor(frequencies, power, at):
    """Power at `at` Hz over the median power 3 to 8 Hz either side."""
    peak = power[np.argmin(np.abs(frequencies - at))]
    side = (np.abs(frequencies - at) >= 3) & (np.abs(frequencies - at) <= 8)
    return peak / np.median(power[side])


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def path(self, name):
        return os.path.join(self.directory.name, name)

    def assertFailsWith(self, result, status, message):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(message, result.stderr)


class ListTest(ToolTestCase):
    def test_lists_each_amplifier_and_names_the_refused_one(self):
        result = run_tool("list", virtual=FAST + ";amplifiers=3;amp2.port=9;"
                          "amp2.serial=ABCDEFGHIJKLM;amp3.version=V1.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split() for line in result.stdout.splitlines()[1:]]
        self.assertEqual(rows, [["1", "TV16-00000001", "V2.0", "virtual"],
                                ["9", "ABCDEFGHIJKLM", "V2.0", "virtual"]])
        self.assertIn("port 3: invald hardware version", result.stderr)

    def test_no_amplifier_is_a_failure(self):
        self.assertFailsWith(run_tool("list", virtual=FAST + ";amplifiers=0"),
                             1, "no amplifier found")

    def test_without_a_backend_nothing_is_found_and_the_tool_says_why(self):
        for command in (["list"], ["impedance"], ["record", "--seconds", "1",
                                                  "--out", self.path("x.bdf")]):
            with self.subTest(command=command[0]):
                result = run_tool(*command, virtual=None)
                self.assertFailsWith(result, 1, "no amplifier found")
                hints = [line for line in result.stderr.splitlines()
                         if "TERVOLA_USB=VID:PID" in line]
                self.assertEqual(len(hints), 1, result.stderr)
                self.assertIn("lsusb", hints[0])
                self.assertIn("TERVOLA_VIRTUAL", hints[0])
                self.assertEqual(result.stdout, "")

    def test_a_refused_virtual_setting_is_named_once_and_lists_nothing(self):
        target = self.path("precious.txt")
        with open(target, "w") as f:
            f.write("precious")
        link = self.path("link.log")
        os.symlink(target, link)
        for setting, named in [
                ("amp1.stal_after=2", "amp1.stal_after=2: no such key"),
                ("timescale=0", "timescale=0: not a time scale"),
                ("record=" + self.path("no/such/folder/x.log"),
                 "cannot be written"),
                ("record=" + link, "cannot be written")]:
            with self.subTest(setting=setting):
                result = run_tool("list", virtual=FAST + ";" + setting)
                self.assertFailsWith(result, 1, "no amplifier found")
                refusals = [line for line in result.stderr.splitlines()
                            if "TERVOLA_VIRTUAL refused" in line]
                self.assertEqual(len(refusals), 1, result.stderr)
                self.assertIn(named, refusals[0])
        with open(target) as f:
            self.assertEqual(f.read(), "precious")

    def test_filters_lists_both_catalogues_for_one_rate(self):
        result = run_tool("filters", "--rate", "256")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"band-pass filters: \d+ filters, "
                                        r"[1-9]\d* for 256 Hz")
        self.assertRegex(result.stdout, r"notch filters: \d+ filters?, "
                                        r"[1-9]\d* for 256 Hz")
        rates = [line.split()[3] for line in result.stdout.splitlines()
                 if re.match(r"\s+\d+\s", line)]
        self.assertTrue(rates and all(rate == "256" for rate in rates))


class RecordTest(ToolTestCase):
    def test_records_the_asked_channels_for_the_asked_time(self):
        out = self.path("short.bdf")
        result = run_tool("record", "--out", out, "--seconds", "3",
                          "--rate", "256", "--channels", "3,1-2,16")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("recorded 3.0 s: 4 channels at 256 Hz, 768 scans, "
                      "0 lost", result.stdout)
        self.assertIn(os.path.abspath(out), result.stdout)
        found = summary(out)
        self.assertEqual(found["filetype"], 3)  # BDF+
        self.assertAlmostEqual(found["duration"], 3.0)
        # The 10-20 positions of the channels.
        self.assertEqual([s["label"] for s in found["signals"]],
                         ["EEG F7", "EEG Fp1", "EEG Fp2", "EEG O2"])
        for s in found["signals"]:
            self.assertEqual((s["rate"], s["unit"], s["samples"]),
                             (256.0, "uV", 768))
            self.assertEqual((s["low"], s["high"]), (-262144.0, 262144.0))

    def test_edf_keeps_a_duration_that_is_no_whole_data_record(self):
        out = self.path("odd.edf")
        result = run_tool("record", "--out", out, "--edf", "--seconds",
                          "1.25", "--rate", "500", "--channels", "5")
        self.assertEqual(result.returncode, 0, result.stderr)
        found = summary(out)
        self.assertEqual(found["filetype"], 1)  # EDF+
        # Whole records of 0.1 s, rounded up.
        self.assertAlmostEqual(found["duration"], 1.3)
        self.assertEqual(found["signals"][0]["samples"], 650)
        self.assertEqual(found["signals"][0]["high"], 3276.8)

    def test_trigger_line_becomes_annotations(self):
        # Scripted blocks, one scan each at 8 Hz: a channel value and the
        # trigger value, which goes 0, 4, 0, 8 for half a second each.
        levels = [0] * 4 + [4] * 4 + [0] * 4 + [8] * 4
        blocks = ";".join("amp1.block=" + struct.pack("<ff", 10.0, level)
                          .hex() for level in levels)
        out = self.path("trigger.bdf")
        result = run_tool("record", "--out", out, "--seconds", "2",
                          "--rate", "8", "--channels", "1", "--trigger",
                          virtual=FAST + ";" + blocks)
        self.assertEqual(result.returncode, 0, result.stderr)
        found = summary(out)
        self.assertEqual(len(found["signals"]), 1)
        self.assertAlmostEqual(found["signals"][0]["mean"], 10.0, delta=0.05)
        self.assertEqual(found["annotations"],
                         [(0.5, 0.5, "trigger 4"), (1.5, 0.5, "trigger 8")])

    def test_scripted_inputs_become_annotations_at_their_times(self):
        out = self.path("scripted.bdf")
        result = run_tool("record", "--out", out, "--seconds", "8",
                          "--rate", "256", "--channels", "1", "--trigger",
                          virtual=FAST + ";amp1.inputs=2.0:1,2.5:0,6.0:2,"
                          "every:3:0.25:4")
        self.assertEqual(result.returncode, 0, result.stderr)
        found = summary(out)
        expected = [(2.0, 0.5, "trigger 1"), (3.0, 0.25, "trigger 4"),
                    (6.0, 0.25, "trigger 6"), (6.25, 1.75, "trigger 2")]
        self.assertEqual([a[2] for a in found["annotations"]],
                         [e[2] for e in expected])
        for (onset, duration, _), (want_onset, want_duration, _) in zip(
                found["annotations"], expected):
            self.assertAlmostEqual(onset, want_onset, delta=1 / 256)
            self.assertAlmostEqual(duration, want_duration, delta=1 / 256)

    def test_a_played_back_recording_records_the_same(self):
        first, again = self.path("first.bdf"), self.path("again.bdf")
        options = ("--seconds", "10", "--rate", "256", "--channels", "1-4",
                   "--trigger")
        result = run_tool("record", "--out", first, *options,
                          virtual=FAST + ";amp1.inputs=1.5:4,2.0:0,7.25:9")
        self.assertEqual(result.returncode, 0, result.stderr)
        result = run_tool("record", "--out", again, *options,
                          virtual=FAST + ";amp1.seed=5;amp1.playback=" + first)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.count("playback"), 0, result.stderr)
        step = 262144 / 8388607 * 1e-6  # one digital step, in volts
        recorded, replayed = read_with_mne(first), read_with_mne(again)
        self.assertEqual(replayed.get_data().shape, (4, 2560))
        self.assertLessEqual(
            np.max(np.abs(recorded.get_data() - replayed.get_data())), step)
        self.assertGreater(np.std(replayed.get_data()), 1e-6)  # not flat
        self.assertEqual(summary(again)["annotations"],
                         summary(first)["annotations"])
        self.assertEqual(len(summary(first)["annotations"]), 2)

    @unittest.skipIf("TERVOLA_EMULATED_PROGRAM" in os.environ,
                     "over USB a refused virtual setting leaves the emulation"
                     " without a device; the refusal is tested directly")
    def test_playback_of_an_unreadable_file_says_so(self):
        result = run_tool("record", "--out", self.path("x.bdf"), "--seconds",
                          "1", virtual=FAST + ";amp1.playback=" +
                          self.directory.name)
        self.assertIn("playback of %s: not a regular file"
                      % self.directory.name, result.stderr)

    def test_ctrl_c_stops_with_a_complete_file(self):
        out = self.path("interrupted.bdf")
        environment = dict(os.environ, TERVOLA_VIRTUAL="")  # real time
        process = subprocess.Popen(
            [TOOL, "record", "--out", out, "--rate", "512", "--channels",
             "1-2"], env=environment, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        messages = MessageReader(process)
        # Stopped once recording is under way, however long the first scans
        # take to come.
        wait_until(lambda: messages.saw("recording into") and
                   data_started(out + ".part"), process)
        process.send_signal(signal.SIGINT)
        # The message stream is the reader's alone.
        process.wait(timeout=30)
        stdout = process.stdout.read()
        stderr = messages.text()
        self.assertEqual(process.returncode, 0, stderr)
        self.assertIn("stopped by Ctrl-C", stderr)
        found = summary(out)
        self.assertGreater(found["duration"], 0)
        self.assertEqual(found["signals"][0]["samples"],
                         round(found["duration"] * 512))
        self.assertIn("recorded", stdout)


class MetadataTest(ToolTestCase):
    """What the header says, as EDFlib's reader and MNE-Python find it."""

    def test_labels_subject_and_recording_fields(self):
        out = self.path("subject.edf")
        result = run_tool(
            "record", "--out", out, "--seconds", "1", "--channels", "2,9,16",
            "--labels", "Cz,O1,ECG chest", "--subject", "S017",
            "--subject-name", "Jane Doe", "--sex", "F", "--birthdate",
            "1990-02-03", "--technician", "Kim", "--recording", "R",
            "--transducer", "gold cup", "--bandpass", "0.5-70", "--notch",
            "50Hz")
        self.assertEqual(result.returncode, 0, result.stderr)
        found = summary(out)
        self.assertEqual([s["label"] for s in found["signals"]],
                         ["EEG Cz", "EEG O1", "ECG chest"])
        # EDF+ stores a space in a subfield as an underscore, which EDFlib's
        # reader turns back and MNE leaves.
        self.assertEqual(found["header"], {
            "subject_code": "S017", "subject_name": "Jane Doe", "sex": "Female",
            "birthdate": "03 feb 1990", "technician": "Kim",
            "equipment": EQUIPMENT,
            "recording": "measure mode, R"})
        self.assertEqual(found["transducer"], ["gold cup"] * 3)
        self.assertEqual(found["prefilter"], ["HP:0.5Hz LP:70Hz N:50Hz"] * 3)
        raw = read_with_mne(out)
        self.assertEqual(raw.ch_names, ["EEG Cz", "EEG O1", "ECG chest"])
        subject = raw._raw_extras[0]["subject_info"]
        self.assertEqual((subject["id"], subject["name"], subject["sex"]),
                         ("S017", "Jane_Doe", "F"))

    def test_defaults_say_unknown_and_name_the_mode(self):
        out = self.path("defaults.bdf")
        result = run_tool("record", "--out", out, "--seconds", "1",
                          "--channels", "1,10", "--mode", "calibration")
        self.assertEqual(result.returncode, 0, result.stderr)
        found = summary(out)
        self.assertEqual([s["label"] for s in found["signals"]],
                         ["EEG Fp1", "EEG T8"])
        # Each subject subfield "X", unknown.
        with open(out, "rb") as f:
            self.assertTrue(f.read(88)[8:].startswith(b"X X X X "))
        self.assertEqual(found["header"]["recording"], "calibration mode")
        self.assertEqual(found["transducer"], ["AgAgCl electrode"] * 2)

    def test_text_the_header_cannot_hold_is_named(self):
        out = self.path("long.bdf")
        long_text = "session " + "0123456789" * 6
        result = run_tool("record", "--out", out, "--seconds", "1",
                          "--channels", "1", "--technician", "Kim",
                          "--recording", long_text)
        self.assertEqual(result.returncode, 0, result.stderr)
        notes = [line for line in result.stderr.splitlines()
                 if "no room for all of the recording text" in line]
        self.assertEqual(len(notes), 1, result.stderr)
        held = summary(out)["header"]["recording"]
        self.assertTrue(("measure mode, " + long_text).startswith(held))
        self.assertIn("without '%s'" % ("measure mode, " + long_text)[
            len(held):], notes[0])
        self.assertNotIn("technician", result.stderr)

    def test_a_rate_without_filters_is_noted(self):
        out = self.path("unfiltered.bdf")
        for rate, noted in (("300", True), ("500", False)):
            with self.subTest(rate=rate):
                result = run_tool("record", "--out", out, "--seconds", "1",
                                  "--channels", "1", "--rate", rate,
                                  "--force")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual("recorded unfiltered" in result.stderr, noted)


class MarkerTest(ToolTestCase):
    """Markers from a script, at the times they arrive."""

    SECONDS = 6

    def record_with_markers(self, out, *options, stdin=subprocess.PIPE):
        process = subprocess.Popen(
            [TOOL, "record", "--out", out, "--seconds", str(self.SECONDS),
             "--rate", "500", "--channels", "1", *options],
            env=dict(os.environ, TERVOLA_VIRTUAL=""),  # real time
            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        # The data records begin to arrive.
        wait_until(lambda: data_started(out + ".part"), process)
        return process

    def assertMarkersAsSent(self, out, texts, sent):
        """The markers in the file, spaced as they were sent (`sent`: the
        monotonic times of sending): a marker takes the time it arrives."""
        found = summary(out)
        markers = [a for a in found["annotations"] if a[2] in texts]
        self.assertEqual([m[2] for m in markers], texts)
        self.assertTrue(all(m[1] == -1 for m in markers))
        onsets = [m[0] for m in markers]
        self.assertTrue(0 < onsets[0] < self.SECONDS)
        for i in range(1, len(onsets)):
            # What a busy machine may add between the write and the read.
            self.assertAlmostEqual(onsets[i] - onsets[i - 1],
                                   sent[i] - sent[i - 1], delta=0.1)
        raw = read_with_mne(out)
        mne_markers = [(onset, text) for onset, text in
                       zip(raw.annotations.onset, raw.annotations.description)
                       if text in texts]
        self.assertEqual([m[1] for m in mne_markers], texts)
        np.testing.assert_allclose([m[0] for m in mne_markers], onsets,
                                   atol=1e-3)

    def test_lines_from_standard_input(self):
        out = self.path("markers.edf")
        process = self.record_with_markers(out, "--markers")
        sent = []
        for text in ("stimulus A", "stimulus B", "response"):
            if sent:
                time.sleep(1.0)
            sent.append(time.monotonic())
            process.stdin.write(text + "\n")
            process.stdin.flush()
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertMarkersAsSent(out, ["stimulus A", "stimulus B",
                                       "response"], sent)

    def test_lines_from_a_fifo_written_by_one_program_after_another(self):
        fifo = self.path("markers")
        os.mkfifo(fifo)
        out = self.path("fifo.bdf")
        process = self.record_with_markers(out, "--markers-from", fifo,
                                           stdin=subprocess.DEVNULL)
        # The first writer ends without a newline: its marker ends when it
        # closes the FIFO.
        sent = []
        for line in ("first", "second\n"):
            if sent:
                time.sleep(1.0)
            with open(fifo, "w") as writer:
                writer.write(line)
                writer.flush()
                sent.append(time.monotonic())
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertMarkersAsSent(out, ["first", "second"], sent)

    def test_odd_lines_are_cut_and_bursts_dropped(self):
        out = self.path("odd.edf")
        process = self.record_with_markers(out, "--markers")
        euro = "\u20ac"
        process.stdin.buffer.write(
            b"caf\xe9\n" +                        # Latin-1
            euro.encode() * 40000 + b"\n" +     # 120 kB in one line
            b"".join(b"burst %d\n" % n for n in range(1000)))
        process.stdin.flush()
        time.sleep(1.5)  # the next second
        process.stdin.write("after\n")
        process.stdin.flush()
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 1, stderr)
        self.assertIn("1 annotations were longer than the file's 40 bytes "
                      "and were cut", stderr)
        self.assertIn("922 markers were dropped: more than 80 arrived within "
                      "a second", stderr)
        raw = read_with_mne(out)  # with its defaults: UTF-8
        texts = [t for t in raw.annotations.description
                 if not t.startswith("trigger")]
        # One marker each, whole lines, the first of the burst; markers of
        # one moment may come in any order.
        bursts = {t for t in texts if t.startswith("burst")}
        self.assertEqual(bursts, {"burst %d" % n for n in range(len(bursts))})
        self.assertEqual(len(bursts), 78)
        self.assertEqual(sorted(set(texts) - bursts),
                         sorted(["caf\ufffd", euro * 13, "after"]))
        self.assertEqual(len(texts), 81)

    def test_a_marker_source_that_is_no_fifo(self):
        result = run_tool("record", "--out", self.path("x.bdf"),
                          "--markers-from", self.path("nowhere"))
        self.assertFailsWith(result, 1, "cannot read markers from")


class FileReadBackTest(ToolTestCase):
    """The recorded signal as MNE-Python reads it."""

    def record(self, name, *options, channels="1-4"):
        out = self.path(name)
        result = run_tool("record", "--out", out, "--seconds", "20",
                          "--rate", "256", "--channels", channels, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_with_mne(out)

    def test_header_and_alpha_rhythm(self):
        # P3, P4, O1, O2 in the default montage: alpha is strongest there.
        raw = self.record("alpha.bdf", channels="12,13,15,16")
        self.assertEqual(raw.info["sfreq"], 256)
        self.assertEqual(raw.ch_names, ["EEG P3", "EEG P4", "EEG O1",
                                        "EEG O2"])
        self.assertEqual(raw.n_times, 20 * 256)
        for samples in raw.get_data() * 1e6:  # volts to µV
            frequencies, power = spectrum(samples, 256)
            band = (frequencies >= 4) & (frequencies <= 40)
            peak = frequencies[band][np.argmax(power[band])]
            self.assertTrue(8 <= peak <= 12, "spectral peak at %g Hz" % peak)
            self.assertGreater(line_to_floor(frequencies, power, peak), 10)

    def test_notch_removes_the_mains_line(self):
        plain = self.record("plain.edf", "--edf")
        notched = self.record("notched.edf", "--edf", "--notch", "50Hz")
        for before, after in zip(plain.get_data(), notched.get_data()):
            frequencies, power = spectrum(before * 1e6, 256)
            self.assertGreater(line_to_floor(frequencies, power, 50), 20)
            frequencies, power = spectrum(after * 1e6, 256)
            self.assertLess(line_to_floor(frequencies, power, 50), 3)


    def test_calibration_mode_records_the_generator(self):
        raw = self.record("generator.bdf", "--mode", "calibration",
                          "--generator", "3,500,10")
        for samples in raw.get_data() * 1e6:
            frequencies, power = spectrum(samples, 256)
            self.assertEqual(frequencies[np.argmax(power)], 10)
            # A 500 µV sine through each channel's gain (within 3 %).
            swing = (np.percentile(samples, 99.9) -
                     np.percentile(samples, 0.1)) / 2
            self.assertAlmostEqual(swing, 500, delta=20)


class ImpedanceTest(ToolTestCase):
    def test_prints_the_configured_impedances_with_verdicts(self):
        result = run_tool(
            "impedance", "--electrodes", "2,5,17,9", "--open", "400",
            virtual=FAST + ";amp1.impedance.2=3000;amp1.impedance.5=12000;"
            "amp1.impedance.17=80000;amp1.impedance.9=1e9")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split() for line in result.stdout.splitlines()[1:]]
        self.assertEqual([row[0] for row in rows], ["2", "5", "17", "9"])
        found = {row[0]: (float(row[-2]), row[-1]) for row in rows}
        self.assertAlmostEqual(found["2"][0], 3.0, delta=0.1)
        self.assertAlmostEqual(found["5"][0], 12.0, delta=0.1)
        self.assertAlmostEqual(found["17"][0], 80.0, delta=0.5)
        self.assertEqual([found[e][1] for e in ("2", "5", "17", "9")],
                         ["good", "fair", "poor", "open"])
        self.assertNotIn("\033[", result.stdout)  # no colour into a pipe

    def test_two_amplifiers_need_a_choice(self):
        virtual = FAST + ";amplifiers=2"
        result = run_tool("impedance", "--electrodes", "1", virtual=virtual)
        self.assertFailsWith(result, 1, "2 amplifiers found")
        result = run_tool("impedance", "--electrodes", "1", "--serial",
                          "TV16-00000002", virtual=virtual)
        self.assertEqual(result.returncode, 0, result.stderr)


class UsageTest(ToolTestCase):
    """Mistakes and absences that end a command before it streams."""

    def test_a_bad_option_names_itself(self):
        cases = [
            (["record", "--out", "x.bdf", "--bogus"], "unknown option"),
            (["record", "--seconds", "2"], "--out FILE is required"),
            (["record", "--out", "x.bdf", "--rate", "40000"], "--rate"),
            (["record", "--out", "x.bdf", "--channels", "0-3"], "--channels"),
            (["impedance", "--electrodes=21"], "--electrodes"),
            (["record", "--out", "x.bdf", "--bandpass", "100000"],
             "the catalogue holds"),
            (["record", "--out", "x.bdf", "--rate", "300", "--bandpass",
              "0.5-70"], "no band-pass filter 0.5-70 Hz is made for 300 Hz"),
            (["record", "--out", "x.bdf", "--notch", "55Hz"],
             "no notch filter 55 Hz is made for 512 Hz"),
            (["frobnicate"], "unknown command 'frobnicate'"),
            (["record", "--out", "x.bdf", "--channels", "1-3", "--labels",
              "Fp1,Fp2"], "--labels: 2 labels for 3 channels"),
            (["record", "--out", "x.bdf", "--channels", "1-2", "--labels",
              "Fp1,Fp1"], "the label 'EEG Fp1' is given twice"),
            (["record", "--out", "x.bdf", "--montage", "10-10"],
             "no montage '10-10'; there are 10-20, numbered"),
            (["record", "--out", "x.bdf", "--sex", "X"], "--sex is M or F"),
            (["record", "--out", "x.bdf", "--birthdate", "1990-02-30"],
             "--birthdate needs a date as YYYY-MM-DD"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = run_tool(*arguments)
                self.assertFailsWith(result, 2, message)
                self.assertFalse(os.path.exists("x.bdf"))

    def test_help_for_each_command(self):
        for command in ["list", "filters", "impedance", "calibrate",
                        "record"]:
            result = run_tool(command, "--help")
            self.assertEqual(result.returncode, 0)
            self.assertIn("usage: tervola " + command, result.stdout)

    def test_version_is_the_project_version(self):
        result = run_tool("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"^tervola \d+\.\d+\.\d+\n$")

    def test_a_missing_catalogue_fails_naming_the_folder(self):
        empty = self.path("no-filters")
        os.mkdir(empty)
        environment = dict(os.environ, TERVOLA_VIRTUAL=FAST,
                           TERVOLA_FILTER_DIR=empty)
        out = self.path("x.bdf")
        for arguments in (["filters"],
                          ["record", "--out", out, "--bandpass", "0.5-70"],
                          ["record", "--out", out, "--notch", "50Hz"]):
            with self.subTest(arguments=arguments):
                result = subprocess.run([TOOL, *arguments], env=environment,
                                        capture_output=True, text=True,
                                        timeout=120)
                self.assertFailsWith(result, 1, "no filter table file in "
                                     + empty)
        self.assertFalse(os.path.exists(out))

    def test_missing_amplifier(self):
        out = self.path("none.bdf")
        for command in (["record", "--out", out], ["impedance"],
                        ["calibrate"]):
            result = run_tool(*command, virtual=FAST + ";amplifiers=0")
            self.assertFailsWith(result, 1, "no amplifier found")
        self.assertFalse(os.path.exists(out))
        result = run_tool("record", "--out", out, "--serial", "NOSUCHSERIAL1")
        self.assertFailsWith(result, 1, "no amplifier with serial number "
                                        "'NOSUCHSERIAL1'")

    def test_refusal_carries_the_library_message(self):
        result = run_tool("record", "--out", self.path("x.bdf"), "--port", "1",
                          virtual=FAST + ";amp1.version=V1.9")
        self.assertFailsWith(result, 1, "invald hardware version")


class SeveralAmplifiersTest(ToolTestCase):
    """Several amplifiers recorded as one instrument, and the amplifiers
    refused before any of them starts."""

    CABLE = FAST + ";amplifiers=4;sync=1,2,3,4"
    SERIALS = ["TV16-0000000%d" % k for k in range(1, 5)]

    def test_four_on_the_cable_are_one_file_of_64_labelled_signals(self):
        out = self.path("cap.bdf")
        labels = ["E%d" % n for n in range(1, 65)]
        result = run_tool("record", "--amplifiers", "all", "--out", out,
                          "--seconds", "4", "--rate", "2048", "--labels",
                          ",".join(labels), "--trigger",
                          virtual=self.CABLE + ";amp1.inputs=1.5:1,2.5:0;"
                          "amp3.clock_ppm=50")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("64 channels at 2048 Hz", result.stdout)
        found = summary(out)
        # The later serials by what they do not share with the first.
        self.assertEqual(found["header"]["equipment"],
                         "virtual TV16-00000001,2,3,4")
        self.assertEqual([a[2] for a in found["annotations"]], ["trigger 1"])
        raw = read_with_mne(out)
        self.assertEqual(raw.ch_names, ["EEG " + label for label in labels])
        self.assertEqual(raw.n_times, 4 * 2048)

    def test_each_amplifiers_trigger_lines_are_annotated_by_its_serial(self):
        # The same onset on both, and one on the second only: the driving
        # amplifier's lines stay the recording's trigger.
        out = self.path("each.bdf")
        result = run_tool("record", "--amplifiers", "all", "--out", out,
                          "--seconds", "4", "--rate", "256", "--channels",
                          "1-2", "--trigger-each",
                          virtual=FAST + ";amplifiers=2;sync=1,2;"
                          "amp1.inputs=1.5:1,2.5:0;"
                          "amp2.inputs=1.5:1,2.5:0,3.0:4,3.5:0")
        self.assertEqual(result.returncode, 0, result.stderr)
        found = summary(out)
        self.assertEqual(len(found["signals"]), 4)
        self.assertEqual(found["annotations"],
                         [(1.5, 1.0, "trigger 1"),
                          (1.5, 1.0, "trigger 1 (TV16-00000002)"),
                          (3.0, 0.5, "trigger 4 (TV16-00000002)")])

    def test_an_unplugged_amplifier_ends_the_recording_naming_it(self):
        out = self.path("unplugged.bdf")
        result = run_tool("record", "--port", "1,2,3", "--out", out,
                          "--rate", "2048", "--channels", "1-4",
                          virtual=FAST + ";amplifiers=3;sync=1,2,3;"
                          "amp3.unplug_after=20480")
        self.assertFailsWith(result, 1, "TV16-00000003: ")
        self.assertIn("kept in the file", result.stderr)
        found = summary(out)
        self.assertEqual(len(found["signals"]), 12)
        self.assertGreater(found["duration"], 5)
        self.assertLessEqual(found["duration"], 10)

    def test_amplifiers_that_cannot_all_record_are_refused_before_any_starts(
            self):
        log = self.path("requests.log")
        cases = [
            (["--serial", "TV16-00000002,TV16-00000002"], "", 2,
             "'TV16-00000002' is listed twice"),
            (["--port", "1,3,1"], "", 2, "on port 1 is listed twice"),
            (["--serial", "TV16-00000001,TV16-00000009"], "", 1,
             "no amplifier with serial number 'TV16-00000009' could be "
             "opened"),
            # The second lacks the notch filter the plan asks of every one.
            (["--amplifiers", "all", "--notch", "50Hz"], ";amp2.fail=0xC7", 1,
             "TV16-00000002: setting the notch filter"),
        ]
        for options, settings, status, message in cases:
            with self.subTest(options=options):
                out = self.path("refused.bdf")
                result = run_tool("record", "--out", out, "--seconds", "1",
                                  *options, virtual=self.CABLE + settings +
                                  ";record=" + log)
                self.assertFailsWith(result, status, message)
                self.assertFalse(os.path.exists(out))
                # No start request (0xF7) reached any amplifier; the
                # options refused nothing was opened.
                self.assertEqual(os.path.exists(log), status == 1)
                if os.path.exists(log):
                    with open(log) as requests:
                        self.assertNotRegex(requests.read(),
                                            r"in=[0-9a-f]{2}f7")
                    os.remove(log)


    def test_impedance_and_calibrate_go_over_the_listed_one_by_one(self):
        virtual = (FAST + ";amplifiers=2;amp1.gain=1;amp2.gain=1;"
                   "amp2.gain.2=1.25;amp2.impedance.3=42000")
        result = run_tool("impedance", "--electrodes", "3", "--amplifiers",
                          "all", virtual=virtual)
        self.assertEqual(result.returncode, 0, result.stderr)
        sections = [s.splitlines() for s in result.stdout.split("\n\n")]
        self.assertEqual([s[0] for s in sections], self.SERIALS[:2])
        self.assertRegex(sections[0][2], r"^3 +5\.\d +good$")
        self.assertRegex(sections[1][2], r"^3 +42\.0 +poor$")
        # Listed in the other order: the second first.
        result = run_tool("calibrate", "--port", "2,1", virtual=virtual)
        self.assertEqual(result.returncode, 0, result.stderr)
        sections = [s.splitlines() for s in result.stdout.split("\n\n")]
        self.assertEqual([s[0] for s in sections],
                         ["TV16-00000002", "TV16-00000001"])
        factor_of_2 = [float(s[3].split()[1]) for s in sections]
        self.assertAlmostEqual(factor_of_2[0], 0.8, delta=0.005)
        self.assertAlmostEqual(factor_of_2[1], 1.0, delta=0.005)

    def test_unsynchronized_each_into_its_own_file_with_its_drift(self):
        # In real time, an amplifier second in 10 ms; the second's clock
        # runs 50 ppm fast and no cable joins them.
        out = self.path("apart.bdf")
        result = run_tool("record", "--port", "1,2", "--unsynchronized",
                          "--out", out, "--seconds", "1500", "--rate", "256",
                          "--channels", "1", "--labels", "Fz,Pz",
                          virtual="timescale=0.01;amplifiers=2;"
                          "amp2.clock_ppm=50")
        self.assertEqual(result.returncode, 0, result.stderr)
        drift = re.search(r"drift: TV16-00000002 runs ([-+0-9.]+) ppm "
                          r"\(\+- [0-9.]+\) against TV16-00000001",
                          result.stdout)
        self.assertIsNotNone(drift, result.stdout)
        self.assertAlmostEqual(float(drift.group(1)), 50, delta=5)
        for serial, label in (("TV16-00000001", "Fz"),
                              ("TV16-00000002", "Pz")):
            found = summary(self.path("apart-%s.bdf" % serial))
            self.assertEqual([s["label"] for s in found["signals"]],
                             ["EEG " + label])
            self.assertEqual(found["signals"][0]["samples"], 1500 * 256)
            self.assertEqual(found["header"]["equipment"], "virtual " + serial)
        self.assertFalse(os.path.exists(out))

    def test_unsynchronized_ctrl_c_ends_every_file_complete(self):
        out = self.path("apart.bdf")
        parts = [self.path("apart-TV16-0000000%d.bdf.part" % k)
                 for k in (1, 2)]
        process = start_tool("record", "--port", "1,2", "--unsynchronized",
                             "--out", out, "--rate", "256", "--channels", "1",
                             virtual="timescale=0.1;amplifiers=2")
        # Both files hold data records: the header alone is 768 bytes.
        wait_until(lambda: all(os.path.exists(p) and
                               os.path.getsize(p) > 768 for p in parts),
                   process)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertEqual(stderr.count("stopped by Ctrl-C; the file is "
                                      "complete"), 2, stderr)
        for serial in ("TV16-00000001", "TV16-00000002"):
            found = summary(self.path("apart-%s.bdf" % serial))
            self.assertGreater(found["duration"], 0)

    def test_unsynchronized_one_that_fails_ends_every_file(self):
        out = self.path("apart.bdf")
        result = run_tool("record", "--port", "1,2", "--unsynchronized",
                          "--out", out, "--rate", "256", "--channels", "1",
                          virtual=FAST + ";amplifiers=2;amp2.unplug_after=2560")
        self.assertFailsWith(result, 1, "TV16-00000002: ")
        self.assertIn("stopped with TV16-00000002", result.stderr)
        for serial in ("TV16-00000001", "TV16-00000002"):
            found = summary(self.path("apart-%s.bdf" % serial))
            self.assertGreater(found["duration"], 0)


class StreamFaultTest(ToolTestCase):
    """An amplifier that fails while it streams."""

    def test_unplug_mid_recording_keeps_the_data(self):
        # On the real-time clock (an amplifier second in 10 ms) the unplug
        # ends the waiting reads; on the virtual clock the next read is
        # refused at once.
        for clock in ("timescale=0.01", FAST):
            with self.subTest(clock=clock):
                out = self.path("unplugged-%s.bdf" % clock)
                result = run_tool("record", "--out", out, "--seconds", "10",
                                  "--rate", "256",
                                  virtual=clock + ";amp1.unplug_after=768")
                self.assertFailsWith(result, 1, "unplugged")
                self.assertIn("recorded so far are kept", result.stderr)
                found = summary(out)
                self.assertGreater(found["duration"], 2)
                self.assertLessEqual(found["duration"], 3)

    def test_stalled_amplifier(self):
        out = self.path("stalled.bdf")
        result = run_tool("record", "--out", out, "--seconds", "10",
                          "--rate", "256",
                          virtual=FAST + ";amp1.stall_after=16")
        self.assertFailsWith(result, 1, "stopped sending samples")
        # Sixteen reads of an eighth of a second.
        self.assertEqual(summary(out)["duration"], 2)

    def test_reads_the_driver_keeps_after_the_reset_and_the_cancel(self):
        # The reads after the first stay with the driver until the device is
        # closed: their memory must outlive them (on the sanitizer build a
        # read freed too early is reported here).
        out = self.path("kept.bdf")
        result = run_tool("record", "--out", out, "--seconds", "2",
                          virtual="timescale=0.01;amp1.stall_after=1;"
                          "amp1.reset_leaves_reads=never;"
                          "amp1.cancel_leaves_reads=1")
        self.assertNotIn("Sanitizer", result.stderr)
        self.assertFailsWith(result, 1, "stopped sending samples")
        self.assertIn("recorded so far are kept", result.stderr)
        self.assertEqual(summary(out)["signals"][0]["samples"], 64)



class OutputFileTest(ToolTestCase):
    """What the tool writes to, and what it removes."""

    def test_refuses_what_is_no_regular_file(self):
        target = self.path("target.bdf")
        with open(target, "w") as f:
            f.write("keep me")
        os.symlink(target, self.path("link.bdf"))
        os.symlink(self.path("nowhere.bdf"), self.path("dangling.bdf"))
        os.mkfifo(self.path("fifo.bdf"))
        os.mkdir(self.path("directory.bdf"))
        paths = []
        if os.geteuid() == 0:  # a device node, as /dev/full is one
            paths.append(self.path("full.bdf"))
            os.mknod(paths[0], 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        for path in paths + [self.path("link.bdf"),
                     self.path("dangling.bdf"), self.path("fifo.bdf"),
                     self.path("directory.bdf")]:
            with self.subTest(path=path):
                before = os.lstat(path)
                result = run_tool("record", "--out", path, "--seconds", "1",
                                  "--force", timeout=30)
                self.assertFailsWith(result, 1,
                                     "cannot write to '%s'" % path)
                self.assertFalse(os.path.lexists(path + ".part"))
                after = os.lstat(path)
                self.assertEqual((after.st_mode, after.st_ino),
                                 (before.st_mode, before.st_ino))
        with open(target) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertFalse(os.path.lexists(self.path("nowhere.bdf")))

    def test_only_the_temporary_file_is_ever_removed(self):
        # The amplifier stalls before the first data record.
        stalled = FAST + ";amp1.stall_after=0"
        existing = self.path("existing.bdf")
        with open(existing, "w") as f:
            f.write("an earlier recording")
        cases = [(self.path("new.bdf"), "no file was kept", None),
                 (existing, "no file was kept", stat.S_ISREG)]
        if os.geteuid() == 0:  # a device node, as /dev/null is one
            device = self.path("mynull.bdf")
            os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            cases.append((device, "not a regular file", stat.S_ISCHR))
        for path, message, kept_as in cases:
            with self.subTest(path=path):
                result = run_tool("record", "--out", path, "--seconds", "5",
                                  "--force", virtual=stalled)
                self.assertFailsWith(result, 1, message)
                self.assertFalse(os.path.lexists(path + ".part"))
                if kept_as is None:
                    self.assertFalse(os.path.lexists(path))
                else:
                    self.assertTrue(kept_as(os.lstat(path).st_mode))
        with open(existing) as f:
            self.assertEqual(f.read(), "an earlier recording")

    def test_the_name_chooses_the_format_and_nothing_is_replaced(self):
        existing = self.path("existing.bdf")
        cases = [
            ("a.bdf", [], 0, 3),  # BDF+
            ("b.edf", [], 0, 1),  # EDF+
            ("c.EDF", ["--edf"], 0, 1),
            ("d.txt", [], 2, "end it in .bdf (BDF+, 24-bit) or .edf"),
            ("e", [], 2, "end it in .bdf"),
            ("f.bdf", ["--edf"], 2, "--edf asks for EDF+, but"),
            ("existing.bdf", [], 1, "it exists already; --force replaces"),
            ("existing.bdf", ["--force"], 0, 3),
        ]
        for name, options, status, outcome in cases:
            with self.subTest(name=name, options=options):
                with open(existing, "w") as f:
                    f.write("an earlier recording")
                out = self.path(name)
                result = run_tool("record", "--out", out, "--seconds", "1",
                                  "--channels", "1", *options)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertFalse(os.path.lexists(out + ".part"))
                if status == 0:
                    self.assertEqual(summary(out)["filetype"], outcome)
                else:
                    self.assertIn(outcome, result.stderr)
                    if out != existing:
                        self.assertFalse(os.path.lexists(out))
        with open(existing, "rb") as f:  # replaced by the last case
            self.assertNotEqual(f.read(), b"an earlier recording")

    def test_a_killed_recording_leaves_nothing_under_the_target_name(self):
        out = self.path("killed.bdf")
        process = start_tool("record", "--out", out, "--seconds", "10",
                             virtual=StopSignalTest.PAUSING)
        wait_until(lambda: os.path.exists(out + ".part") and
                   os.path.getsize(out + ".part") > 4096, process)
        process.kill()
        stdout, stderr = process.communicate(timeout=60)
        self.assertIn("recording into '%s.part'" % out, stderr)
        self.assertFalse(os.path.lexists(out))
        # What was recorded is kept under the temporary name, and another
        # recording to the same target finds a free one.
        self.assertGreater(os.path.getsize(out + ".part"), 4096)
        result = run_tool("record", "--out", out, "--seconds", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("recording into '%s.part2'" % out, result.stderr)
        self.assertTrue(os.path.exists(out + ".part"))
        self.assertEqual(summary(out)["duration"], 1)


class FullDiskTest(ToolTestCase):
    """Writes that do not reach the file: the tool says so, and the file
    holds what the message says."""

    def assertHoldsWhatItSays(self, result, out, cause):
        self.assertFailsWith(result, 1, cause)
        held = re.search(r"the file holds the first [\d.]+ s \((\d+) scans\)",
                         result.stderr)
        self.assertTrue(held, result.stderr)
        scans = int(held.group(1))
        self.assertGreater(scans, 0)
        self.assertIn("%d scans" % scans, result.stdout)
        for s in summary(out)["signals"]:
            self.assertEqual(s["samples"], scans)

    def test_file_size_limit(self):
        cases = [
            (12 * 1024, ["--seconds", "2"]),  # 16 channels, BDF+
            (100 * 1024, ["--seconds", "60", "--channels", "1-2", "--edf",
                          "--trigger"]),  # annotation signals take room too
        ]
        for limit, options in cases:
            with self.subTest(limit=limit, options=options):
                out = self.path("limited.%s" % ("edf" if "--edf" in options
                                                else "bdf"))
                result = run_with_file_size_limit(limit, "record", "--out",
                                                  out, *options)
                self.assertHoldsWhatItSays(result, out, "file size limit")
                self.assertLessEqual(os.path.getsize(out), limit)

    def test_not_even_the_header_fits(self):
        out = self.path("header.bdf")
        result = run_with_file_size_limit(2048, "record", "--out", out,
                                          "--seconds", "2")
        self.assertFailsWith(result, 1, "no file was kept")
        self.assertIn("file size limit", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_full_file_system(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        mount = self.path("small")
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                           mount], capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", mount])
        out = os.path.join(mount, "full.bdf")
        result = run_tool("record", "--out", out, "--seconds", "10")
        self.assertHoldsWhatItSays(result, out, "the file system is full")


class StopSignalTest(ToolTestCase):
    """Signals that stop a recording. The amplifier delivers 16 reads (2 s)
    at once and then stalls for 2 s of real time: the signal comes in
    that pause."""

    PAUSING = "clock=virtual;amp1.stall_after=16"

    def record_until_paused(self, out, *options, ignored=()):
        process = start_tool("record", "--out", out, *options,
                             virtual=self.PAUSING, ignored=ignored)
        # The pause has begun once the file being written has stopped
        # growing for a while: on a loaded machine the 16 reads may take
        # longer than one look.
        part = out + ".part"
        sizes = []

        def paused():
            sizes.append(os.path.getsize(part) if os.path.exists(part) else 0)
            recent = sizes[-40:]
            return len(recent) == 40 and recent[0] > 0 and \
                len(set(recent)) == 1
        wait_until(paused, process)
        return process

    def test_each_stop_signal_finishes_the_file(self):
        cases = [(signal.SIGINT, ["--seconds", "10"], 130, "Ctrl-C"),
                 (signal.SIGTERM, ["--seconds", "10"], 143, "SIGTERM"),
                 (signal.SIGHUP, ["--seconds", "10"], 129, "SIGHUP"),
                 (signal.SIGTERM, [], 0, "SIGTERM")]
        for number, options, status, name in cases:
            with self.subTest(signal=name, options=options):
                out = self.path("stopped-%d-%d.bdf" % (number, status))
                process = self.record_until_paused(out, *options)
                process.send_signal(number)
                stdout, stderr = process.communicate(timeout=60)
                self.assertEqual(process.returncode, status, stderr)
                self.assertIn("stopped by %s; the file is complete" % name,
                              stderr)
                self.assertEqual(summary(out)["duration"], 2)

    def test_an_ignored_sigint_stays_ignored(self):
        out = self.path("background.bdf")
        process = self.record_until_paused(out, "--seconds", "10",
                                           ignored=(signal.SIGINT,))
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=60)
        # The pause went on to be the stall it is.
        self.assertEqual(process.returncode, 1, stderr)
        self.assertIn("stopped sending samples", stderr)
        self.assertNotIn("Ctrl-C", stderr)
        self.assertEqual(summary(out)["duration"], 2)

    def test_ctrl_c_before_the_first_data_record(self):
        out = self.path("early.bdf")
        process = start_tool("record", "--out", out, "--seconds", "10",
                             virtual="clock=virtual;amp1.stall_after=0")
        wait_until(lambda: os.path.exists(out + ".part"), process)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, stderr)
        self.assertIn("stopped by Ctrl-C", stderr)
        self.assertIn("no file was kept", stderr)
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(out + ".part"))


class CrashTest(ToolTestCase):
    """What a kill -9 leaves: the header counts the records that reached
    the file, and `tervola repair` mends a file whose header does not."""

    PAUSING = StopSignalTest.PAUSING
    record_until_paused = StopSignalTest.record_until_paused

    def killed_in_the_pause(self, out):
        process = self.record_until_paused(out, "--seconds", "10")
        process.kill()
        process.communicate(timeout=60)
        return out + ".part"

    def test_a_killed_recording_leaves_a_readable_file(self):
        part = self.killed_in_the_pause(self.path("killed.bdf"))
        self.assertGreaterEqual(summary(part)["duration"], 2)

    def test_repair_counts_the_whole_records(self):
        part = self.killed_in_the_pause(self.path("old.edf"))
        size = os.path.getsize(part)
        # As an older version left it: no count, and a record begun.
        with open(part, "r+b") as f:
            f.seek(236)
            f.write(b"-1      ")
            f.seek(0, os.SEEK_END)
            f.write(b"\0" * 100)
        with self.assertRaises(AssertionError):
            summary(part)
        result = run_tool("repair", part)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("repaired '%s' (EDF+): 16 data records, 2.0 s; the "
                      "header said '-1'; the 100 bytes of an incomplete data "
                      "record at its end were cut off" % part, result.stdout)
        self.assertEqual(os.path.getsize(part), size)
        self.assertEqual(summary(part)["duration"], 2)

    def test_repair_refuses_what_is_not_its_own(self):
        foreign = self.path("foreign.edf")
        with open(foreign, "wb") as f:
            f.write(b"0       " + b" " * 248 + b"\0" * 1000)
        link = self.path("link.bdf.part")
        os.symlink(foreign, link)
        cases = [(foreign, "it is no BDF+ or EDF+ recording written by "
                  "tervola"),
                 (link, "it is a symbolic link, which is not followed"),
                 (self.directory.name, "it is not a regular file"),
                 (self.path("none.bdf.part"), "No such file")]
        for path, reason in cases:
            with self.subTest(path=path):
                result = run_tool("repair", path)
                self.assertFailsWith(result, 1, "cannot repair '%s': %s" %
                                     (path, reason))
        with open(foreign, "rb") as f:
            self.assertEqual(len(f.read()), 1256)


if __name__ == "__main__":
    unittest.main()
