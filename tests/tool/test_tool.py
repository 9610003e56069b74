"""End-to-end tests of the tervola tool on the virtual amplifier.

Runs the built program (TERVOLA_TOOL) with the virtual amplifier configured
through TERVOLA_VIRTUAL, and reads the files it writes with two readers that
share no code with it: EDFlib's own reader (EDF_SUMMARY, a small C program)
and MNE-Python.
"""
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

TOOL = os.environ.get("TERVOLA_TOOL", "tervola")
EDF_SUMMARY = os.environ.get("EDF_SUMMARY", "edf_summary")

# Settings of the virtual amplifier that every run shares: the library's
# pauses shortened and the samples produced as fast as they are read.
FAST = "timescale=0.01;clock=virtual"


def run_tool(*arguments, virtual=FAST, timeout=120):
    environment = dict(os.environ, TERVOLA_VIRTUAL=virtual)
    return subprocess.run([TOOL, *arguments], env=environment,
                          capture_output=True, text=True, timeout=timeout)


def summary(path):
    """What EDFlib's reader finds in a file."""
    result = subprocess.run([EDF_SUMMARY, path], capture_output=True,
                            text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError("EDFlib cannot read %s: %s" % (path,
                                                            result.stderr))
    found = {"signals": [], "annotations": []}
    for line in result.stdout.splitlines():
        key, _, rest = line.partition(" ")
        if key == "signal":
            index, label, rate, unit, low, high, samples, mean = rest.split()
            found["signals"].append(
                dict(label=label, rate=float(rate), unit=unit, low=float(low),
                     high=float(high), samples=int(samples), mean=float(mean)))
        elif key == "annotation":
            onset, duration, text = rest.split(" ", 2)
            found["annotations"].append((float(onset), float(duration), text))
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
        self.assertEqual(rows, [["1", "TV16-00000001", "V2.0"],
                                ["9", "ABCDEFGHIJKLM", "V2.0"]])
        self.assertIn("port 3: invald hardware version", result.stderr)

    def test_no_amplifier_is_a_failure(self):
        self.assertFailsWith(run_tool("list", virtual=FAST + ";amplifiers=0"),
                             1, "no amplifier found")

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
        self.assertEqual([s["label"] for s in found["signals"]],
                         ["Ch3", "Ch1", "Ch2", "Ch16"])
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
        time.sleep(1.5)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertIn("stopped by Ctrl-C", stderr)
        found = summary(out)
        self.assertGreater(found["duration"], 0.4)
        self.assertEqual(found["signals"][0]["samples"],
                         round(found["duration"] * 512))
        self.assertIn("recorded", stdout)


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
        self.assertEqual(raw.ch_names, ["Ch12", "Ch13", "Ch15", "Ch16"])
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


class StreamFaultTest(ToolTestCase):
    """An amplifier that fails while it streams."""

    def test_unplug_mid_recording_keeps_the_data(self):
        # On the real-time clock (an amplifier second in 10 ms) the unplug
        # ends the waiting reads; on the virtual clock the next read is
        # refused at once.
        for clock in ("timescale=0.01", FAST):
            with self.subTest(clock=clock):
                out = self.path("unplugged.bdf")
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


if __name__ == "__main__":
    unittest.main()
