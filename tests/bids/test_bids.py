"""Datasets that the tervola tool writes, on the virtual amplifier
(TERVOLA_VIRTUAL): checked by the BIDS validator, compared with the data
file as EDFlib's reader and MNE-Python read it."""
import csv
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tool"))
from test_tool import (FAST, TOOL, read_with_mne, run_tool,  # noqa
                       summary, wait_until)

VALIDATOR = os.environ.get("TERVOLA_BIDS_VALIDATOR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)),
    "node_modules", ".bin", "bids-validator")
# Warnings for what only the user can give.
EXPECTED_WARNINGS = {"README_FILE_MISSING", "NO_AUTHORS"}


def validate(root):
    """The validator's errors and warnings (their keys), run without a
    network."""
    if not os.path.exists(VALIDATOR):
        raise AssertionError("the BIDS validator is missing: run 'npm ci' "
                             "in tests/bids (scripts/install-deps.sh does)")
    result = subprocess.run(
        ["unshare", "-n", VALIDATOR, root, "--json"],
        capture_output=True, text=True, timeout=300)
    issues = json.loads(result.stdout)["issues"]
    return ([(e["key"], [f["file"]["relativePath"] for f in e["files"]
                         if f.get("file")]) for e in issues["errors"]],
            {w["key"] for w in issues["warnings"]})


def table(path):
    with open(path, newline="", encoding="utf-8") as tsv:
        return list(csv.DictReader(tsv, delimiter="\t"))


class DatasetTestCase(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.root = os.path.join(self.directory.name, "dataset")

    def assertValid(self):
        errors, warnings = validate(self.root)
        self.assertEqual(errors, [])
        self.assertLessEqual(warnings, EXPECTED_WARNINGS)

    def eeg(self, stem, suffix, session=""):
        subject = stem.split("_")[0]
        folder = os.path.join(self.root, subject, session, "eeg")
        return os.path.join(folder, stem + suffix)


class RecordTest(DatasetTestCase):
    def test_sidecars_agree_with_the_file_and_mne(self):
        result = run_tool(
            "record", "--bids", self.root, "--subject", "01", "--session",
            "2", "--task", "rest", "--run", "1", "--seconds", "4",
            "--rate", "256", "--channels", "1-4,9", "--trigger",
            "--notch", "50Hz", "--sex", "F", "--birthdate", "1990-05-01",
            virtual=FAST + ";amp1.inputs=1.0:4,1.5:0,2.25:9")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertValid()
        stem = "sub-01_ses-2_task-rest_run-1"
        data = self.eeg(stem, "_eeg.bdf", "ses-2")
        found = summary(data)
        sidecar = json.load(open(self.eeg(stem, "_eeg.json", "ses-2")))
        self.assertEqual(sidecar["SamplingFrequency"], 256)
        self.assertEqual(sidecar["EEGChannelCount"], 5)
        self.assertAlmostEqual(sidecar["RecordingDuration"],
                               found["duration"])
        self.assertEqual(sidecar["PowerLineFrequency"], 50)
        self.assertEqual(sidecar["HardwareFilters"],
                         {"NotchFilter": {"Frequency (Hz)": 50}})
        self.assertEqual(sidecar["DeviceSerialNumber"], "TV16-00000001")
        # A simulator never passes for the amplifier.
        self.assertIn("virtual", sidecar["Manufacturer"])
        self.assertIn("groups A, C", sidecar["EEGReference"])

        channels = table(self.eeg(stem, "_channels.tsv", "ses-2"))
        self.assertEqual([c["name"] for c in channels],
                         [s["label"] for s in found["signals"]])
        self.assertEqual({c["notch"] for c in channels}, {"50"})
        # Every annotation is one event at the same onset.
        events = table(self.eeg(stem, "_events.tsv", "ses-2"))
        self.assertEqual(
            [(float(e["onset"]), float(e["duration"]), "trigger " + e["value"])
             for e in events], found["annotations"])
        self.assertEqual([int(e["sample"]) for e in events], [256, 576])

        raw = read_with_mne(data)
        self.assertEqual(raw.ch_names, [c["name"] for c in channels])
        self.assertEqual(raw.info["sfreq"], 256)
        self.assertEqual(table(os.path.join(self.root, "participants.tsv")),
                         [{"participant_id": "sub-01", "sex": "F",
                           "age": str(int(raw.info["meas_date"].year - 1990 -
                                          ((raw.info["meas_date"].month,
                                            raw.info["meas_date"].day) <
                                           (5, 1))))}])
        scans = table(os.path.join(self.root, "sub-01", "ses-2",
                                   "sub-01_ses-2_scans.tsv"))
        self.assertEqual(scans[0]["filename"], "eeg/" + stem + "_eeg.bdf")
        self.assertEqual(scans[0]["acq_time"],
                         raw.info["meas_date"].strftime("%Y-%m-%dT%H:%M:%S"))

    def test_impedance_first_marks_a_high_electrode_bad(self):
        result = run_tool(
            "record", "--bids", self.root, "--subject", "01", "--task",
            "rest", "--seconds", "1", "--channels", "1-4", "--edf",
            "--impedance-first", "--bad-above", "50",
            virtual=FAST + ";amp1.impedance.3=200000;amp1.impedance.1=4000")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"\n3 +200\.0 ")
        self.assertValid()
        electrodes = {e["name"]: e for e in
                      table(self.eeg("sub-01", "_electrodes.tsv"))}
        self.assertAlmostEqual(float(electrodes["EEG F7"]["impedance"]), 200,
                               delta=0.5)
        self.assertAlmostEqual(float(electrodes["EEG Fp1"]["impedance"]), 4,
                               delta=0.5)
        channels = table(self.eeg("sub-01_task-rest", "_channels.tsv"))
        self.assertEqual([c["name"] for c in channels if c["status"] == "bad"],
                         ["EEG F7"])
        self.assertIn("200", channels[2]["status_description"])
        # Read as MNE-BIDS reads a dataset: the data file, then the bads
        # and types of channels.tsv.
        raw = read_with_mne(self.eeg("sub-01_task-rest", "_eeg.edf"))
        raw.info["bads"] = [c["name"] for c in channels
                            if c["status"] == "bad"]
        raw.set_channel_types({c["name"]: c["type"].lower()
                               for c in channels})
        self.assertEqual(raw.get_channel_types(), ["eeg"] * 4)
        self.assertEqual(raw.info["bads"], ["EEG F7"])

    def test_four_amplifiers_are_one_recording_of_64_channels(self):
        result = run_tool(
            "record", "--bids", self.root, "--subject", "02", "--task",
            "rest", "--amplifiers", "all", "--seconds", "2", "--rate", "256",
            "--trigger",
            virtual=FAST + ";amplifiers=4;sync=1,2,3,4;"
            "amp1.inputs=1.0:3,1.5:0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertValid()
        stem = "sub-02_task-rest"
        sidecar = json.load(open(self.eeg(stem, "_eeg.json")))
        self.assertEqual(sidecar["EEGChannelCount"], 64)
        self.assertEqual(sidecar["DeviceSerialNumber"],
                         ", ".join("TV16-0000000%d" % k for k in range(1, 5)))
        channels = table(self.eeg(stem, "_channels.tsv"))
        found = summary(self.eeg(stem, "_eeg.bdf"))
        self.assertEqual([c["name"] for c in channels],
                         [s["label"] for s in found["signals"]])
        self.assertEqual(len({c["name"] for c in channels}), 64)
        events = table(self.eeg(stem, "_events.tsv"))
        self.assertEqual([e["value"] for e in events], ["3"])

    def test_recordings_at_once_keep_both_rows_and_a_run_is_not_replaced(self):
        def record(run):
            return subprocess.Popen(
                [TOOL, "record", "--bids", self.root, "--subject", "01",
                 "--task", "rest", "--run", run, "--seconds", "1",
                 "--channels", "1"],
                env=dict(os.environ, TERVOLA_VIRTUAL=FAST),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        processes = [record(run) for run in ("1", "2")]
        for process in processes:
            _, err = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 0, err)
        scans = table(os.path.join(self.root, "sub-01", "sub-01_scans.tsv"))
        self.assertEqual(sorted(s["filename"] for s in scans),
                         ["eeg/sub-01_task-rest_run-%d_eeg.bdf" % r
                          for r in (1, 2)])
        self.assertEqual(len(table(os.path.join(self.root,
                                                "participants.tsv"))), 1)
        self.assertValid()

        data = self.eeg("sub-01_task-rest_run-1", "_eeg.bdf")
        before = open(data, "rb").read()
        again = ("record", "--bids", self.root, "--subject", "01", "--task",
                 "rest", "--run", "1", "--seconds", "2", "--channels", "1")
        result = run_tool(*again)
        self.assertEqual(result.returncode, 1)
        self.assertIn("--force", result.stderr)
        self.assertEqual(open(data, "rb").read(), before)
        result = run_tool(*again, "--force")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertAlmostEqual(summary(data)["duration"], 2)
        self.assertEqual(len(table(os.path.join(
            self.root, "sub-01", "sub-01_scans.tsv"))), 2)

    def test_wrong_options_are_refused_before_recording(self):
        cases = [
            (["--subject", "0-1", "--task", "rest"], "subject"),
            (["--subject", "01"], "--task"),
            (["--subject", "01", "--task", "rest", "--run", "x"], "run"),
            (["--subject", "01", "--task", "rest", "--out", "x.bdf"],
             "--out"),
            (["--subject", "01", "--task", "rest", "--bad-above", "50"],
             "--impedance-first"),
        ]
        for options, message in cases:
            result = run_tool("record", "--bids", self.root, *options)
            self.assertEqual(result.returncode, 2, options)
            self.assertIn(message, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.root, "sub-01")))


# A recording from Python into a dataset: the settings of the tool's
# recording it is compared with, the impedances measured before, a marker.
PYTHON_RECORDING = """
import sys, tervola
root, data = sys.argv[1:]
with tervola.open() as amp:
    impedances = amp.impedance([1, 2, 3, 4])
    amp.set_mode(tervola.Mode.MEASURE)
    amp.set_rate(256)
    amp.set_channels([1, 2, 3, 4])
    amp.set_notch([1, 2, 3, 4], "50Hz")
    amp.set_trigger_line(True)
    amp.set_ground("A")
    amp.set_reference("A")
    stream = amp.stream(2, file=data,
                        header=tervola.Header(subject_sex="F"))
    for block in stream:
        if block.first_scan == 0:
            stream.mark("eyes closed")
print(tervola.to_bids(stream, root, subject="01", session="2", task="rest",
                      run=1, acq="cap", impedances=impedances, bad_above=50))
"""


class PythonTest(DatasetTestCase):
    def test_a_python_stream_makes_the_dataset_the_tool_makes(self):
        virtual = FAST + ";amp1.impedance.3=200000;amp1.inputs=1.0:4,1.5:0"
        data = os.path.join(self.directory.name, "python.bdf")
        env = dict(os.environ, TERVOLA_VIRTUAL=virtual,
                   PYTHONPATH=os.environ["TERVOLA_PYTHON_PACKAGE"])
        # The sanitizer build's library needs its runtime in the interpreter.
        if os.environ.get("TERVOLA_INTERPRETER_PRELOAD"):
            env.update(LD_PRELOAD=os.environ["TERVOLA_INTERPRETER_PRELOAD"],
                       ASAN_OPTIONS="detect_leaks=0")
        result = subprocess.run(
            [sys.executable, "-c", PYTHON_RECORDING, self.root, data],
            env=env,
            capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        stem = "sub-01_ses-2_task-rest_acq-cap_run-1"
        self.assertEqual(result.stdout.strip(),
                         self.eeg(stem, "_eeg.bdf", "ses-2"))
        self.assertValid()

        tool_root = os.path.join(self.directory.name, "tool")
        result = run_tool(
            "record", "--bids", tool_root, "--subject", "01", "--session",
            "2", "--task", "rest", "--run", "1", "--acq", "cap",
            "--seconds", "2", "--rate", "256", "--channels", "1-4",
            "--notch", "50Hz", "--trigger", "--ground", "A", "--reference",
            "A", "--impedance-first", "--bad-above", "50", "--sex", "F",
            virtual=virtual)
        self.assertEqual(result.returncode, 0, result.stderr)

        def files(root):
            def read(suffix, stem=stem):
                path = os.path.join(root, "sub-01", "ses-2", "eeg",
                                    stem + suffix)
                if not suffix.endswith(".json"):
                    return table(path)
                with open(path, encoding="utf-8") as sidecar:
                    return json.load(sidecar)
            return {"eeg": read("_eeg.json"),
                    "channels": read("_channels.tsv"),
                    "electrodes": read("_electrodes.tsv",
                                       "sub-01_ses-2_acq-cap"),
                    "participants": table(os.path.join(root,
                                                       "participants.tsv"))}
        made = files(self.root)
        self.assertEqual(made, files(tool_root))
        self.assertEqual([c["status"] for c in made["channels"]],
                         ["good", "good", "bad", "good"])
        self.assertAlmostEqual(float(made["electrodes"][2]["impedance"]), 200,
                               delta=0.5)
        self.assertIn("virtual", made["eeg"]["Manufacturer"])

        # The events are the file's annotations: the trigger and the marker.
        found = summary(self.eeg(stem, "_eeg.bdf", "ses-2"))
        events = table(self.eeg(stem, "_events.tsv", "ses-2"))
        self.assertEqual(
            sorted((float(e["onset"]), e["trial_type"], e["value"])
                   for e in events),
            sorted((onset, "trigger", text[len("trigger "):])
                   if text.startswith("trigger ") else
                   (onset, "marker", text)
                   for onset, _, text in found["annotations"]))
        self.assertEqual({e["trial_type"] for e in events},
                         {"trigger", "marker"})


class ViewTest(DatasetTestCase):
    def test_a_page_recording_goes_into_the_dataset_after_the_impedances(self):
        from test_view_resources import (View, assert_a_second_recorded,
                                         next_text, recording, reply)
        view = View(self.directory.name, "--bids", self.root, "--subject",
                    "01", "--session", "1", "--task", "rest", "--run", "3",
                    "--channels", "1-4", "--rate", "256",
                    "--impedance-first", "--bad-above", "50",
                    virtual="timescale=0.01;amp1.impedance.3=200000")
        self.addCleanup(view.close)
        page = view.connect()
        page.send(json.dumps({"cmd": "record", "name": "page.edf"}))
        # The measurement first: the page sees it, then the recording.
        next_text(page, lambda m: m["type"] == "impedance" and
                  m.get("state") == "done")
        assert_a_second_recorded(self, page)
        # The same run again is refused: the dataset holds it.
        page.send(json.dumps({"cmd": "record", "name": "again.edf"}))
        refused = next_text(page, lambda m: reply(m) or
                            recording("recording")(m))
        self.assertIn("holds this recording already", refused["message"])
        self.assertEqual(view.stop()[0], 0)

        self.assertValid()
        stem = "sub-01_ses-1_task-rest_run-3"
        channels = table(self.eeg(stem, "_channels.tsv", "ses-1"))
        found = summary(self.eeg(stem, "_eeg.edf", "ses-1"))
        self.assertEqual([c["name"] for c in channels],
                         [s["label"] for s in found["signals"]])
        self.assertEqual([c["status"] for c in channels],
                         ["good", "good", "bad", "good"])
        electrodes = table(self.eeg("sub-01_ses-1", "_electrodes.tsv",
                                    "ses-1"))
        self.assertAlmostEqual(float(electrodes[2]["impedance"]), 200,
                               delta=0.5)
        with open(self.eeg(stem, "_eeg.json", "ses-1"),
                  encoding="utf-8") as sidecar:
            self.assertAlmostEqual(json.load(sidecar)["RecordingDuration"],
                                   found["duration"])


class ConvertTest(DatasetTestCase):
    def test_a_recorded_file_with_markers_and_triggers(self):
        recorded = os.path.join(self.directory.name, "before.edf")
        fifo = os.path.join(self.directory.name, "markers")
        os.mkfifo(fifo)
        process = subprocess.Popen(
            [TOOL, "record", "--out", recorded, "--seconds", "3",
             "--channels", "1-2", "--labels", "Cz,ECG chest", "--trigger",
             "--markers-from", fifo],
            # Real time, so that the marker arrives while it records.
            env=dict(os.environ, TERVOLA_VIRTUAL="amp1.inputs=0.5:2,1.0:0"),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        part = recorded + ".part"
        wait_until(lambda: os.path.exists(part) and
                   os.path.getsize(part) > 2048, process)
        with open(fifo, "w") as markers:
            markers.write("eyes\tclosed\n")
        _, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, err)

        result = run_tool("bids", "--in", recorded, "--bids", self.root,
                          "--subject", "07", "--task", "eyes", "--acq",
                          "lab", "--line-frequency", "60", "--age", "41")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertValid()
        stem = "sub-07_task-eyes_acq-lab"
        found = summary(self.eeg(stem, "_eeg.edf"))
        events = table(self.eeg(stem, "_events.tsv"))
        self.assertEqual(len(events), len(found["annotations"]))
        for event, (onset, _, text) in zip(events, found["annotations"]):
            self.assertAlmostEqual(float(event["onset"]), onset)
            self.assertEqual(
                event["value"] if event["trial_type"] == "marker"
                else "trigger " + event["value"], text.replace("\t", " "))
        self.assertEqual(sorted({e["trial_type"] for e in events}),
                         ["marker", "trigger"])
        channels = table(self.eeg(stem, "_channels.tsv"))
        self.assertEqual([(c["name"], c["type"]) for c in channels],
                         [("EEG Cz", "EEG"), ("ECG chest", "ECG")])
        sidecar = json.load(open(self.eeg(stem, "_eeg.json")))
        self.assertEqual(sidecar["PowerLineFrequency"], 60)
        self.assertEqual(sidecar["ECGChannelCount"], 1)
        self.assertEqual(table(os.path.join(self.root, "participants.tsv")),
                         [{"participant_id": "sub-07", "sex": "n/a",
                           "age": "41"}])
        # Only the EEG channel has an electrode.
        self.assertEqual([e["name"] for e in
                          table(self.eeg("sub-07_acq-lab",
                                         "_electrodes.tsv"))], ["EEG Cz"])

    def test_a_file_edflib_cannot_read_is_refused(self):
        bogus = os.path.join(self.directory.name, "bogus.bdf")
        with open(bogus, "w") as file:
            file.write("not a recording")
        result = run_tool("bids", "--in", bogus, "--bids", self.root,
                          "--subject", "01", "--task", "rest")
        self.assertEqual(result.returncode, 1)
        self.assertIn("EDFlib", result.stderr)


if __name__ == "__main__":
    unittest.main()
