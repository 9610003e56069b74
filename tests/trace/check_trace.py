#!/usr/bin/env python3
"""The protocol trace as Wireshark reads it.

Runs a session program on the virtual amplifier with TERVOLA_TRACE naming a
file, dissects the file with tshark, and compares the dissected fields with
what the virtual amplifier recorded, transfer for I/O control. Then runs the
session again untraced and with trace paths that cannot be written, and
checks that none of them changes a result, the recorded traffic or the
console; and once crashing midway, after which the trace still holds every
transfer up to the crash.

Usage: check_trace.py [--windows RUNNER...] SESSION_PROGRAM
With --windows the session is a Windows program, run by the RUNNER command
(Wine), which reaches the host's files through drive Z:.
"""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

VENDOR_REQUEST = 0x220020
BULK_READ = 0x220024
TRANSFER_SIZE = 0x220038
PIPE_RESET = 0x220044
PORT_QUERY = 0x220010
HEADER = 38

# 2.5, -1.0 and 0.125 as little-endian floats.
SESSION = ("amplifiers=2;amp1.fail=0xB5;amp1.block=00002040000080bf0000003e;"
           "timescale=0.01")

FIELDS = ["frame.time_epoch", "usb.irp_id", "usb.irp_info.direction",
          "usb.function", "usb.usbd_status", "usb.device_address",
          "usb.endpoint_address", "usb.transfer_type", "usb.control_stage",
          "usb.bmRequestType", "usb.setup.bRequest", "usb.setup.wValue",
          "usb.setup.wIndex", "usb.setup.wLength", "usb.data_fragment",
          "usb.control.Response", "usb.capdata"]

failures = []
runner = []  # the command that runs the session program, if any
windows = False


def native(path):
    """A host path as the session program names it."""
    return "Z:" + str(path).replace("/", "\\") if windows else str(path)


def check(condition, what):
    if not condition:
        failures.append(what)


def run_session(program, folder, name, trace=None, crash=False):
    """Runs the session; returns its output and the virtual record."""
    record = folder / f"{name}.log"
    env = dict(os.environ,
               TERVOLA_VIRTUAL=f"{SESSION};record={native(record)}")
    env.pop("TERVOLA_TRACE", None)
    if trace is not None:
        env["TERVOLA_TRACE"] = native(trace)
    done = subprocess.run(runner + [program] + (["crash"] if crash else []),
                          env=env, capture_output=True, text=True, timeout=120)
    if not crash:
        check(done.returncode == 0, f"{name}: exit status {done.returncode}")
        check(done.stderr == "", f"{name}: said {done.stderr!r}")
    return done.stdout.replace("\r\n", "\n"), record.read_text().splitlines()


def parse_record(lines):
    """The record's I/O controls, each with its completion when it has one."""
    controls = []
    waiting = {}  # member -> overlapped requests not yet completed, in order
    for line in lines:
        kind, *words = line.split()
        fields = dict(word.split("=", 1) for word in words)
        member = int(fields["member"])
        if kind == "ioctl":
            control = {
                "member": member,
                "code": int(fields["code"], 0),
                "ok": fields["ok"] == "1",
                "input": bytes.fromhex(fields.get("in", "")),
                "answer": bytes.fromhex(fields.get("ans", "")),
                "done": None,
            }
            controls.append(control)
            if fields["ov"] == "1" and control["ok"]:
                waiting.setdefault(member, []).append(control)
        elif kind == "done":
            control = waiting[member].pop(0)
            control["done"] = {"ok": fields["ok"] == "1",
                               "bytes": bytes.fromhex(fields.get("ans", ""))}
    return controls


def dissect(trace):
    """The trace's records grouped by transfer (IRP id), in order, and the
    records' times in the file's order."""
    out = subprocess.run(
        ["tshark", "-r", str(trace), "-T", "fields", "-E", "separator=\t",
         "-E", "occurrence=a"] + sum((["-e", f] for f in FIELDS), []),
        capture_output=True, text=True, timeout=60)
    check(out.returncode == 0, f"tshark failed: {out.stderr}")
    transfers = {}
    times = []
    for line in out.stdout.splitlines():
        stage = dict(zip(FIELDS, line.split("\t")))
        transfers.setdefault(stage["usb.irp_id"], []).append(stage)
        times.append(float(stage["frame.time_epoch"]))
    return list(transfers.values()), times


def hex_of(data):
    return data.hex()


def compare(number, control, stages):
    where = f"transfer {number} (I/O control {control['code']:#x})"

    def expect(actual, wanted, what):
        check(actual == wanted, f"{where}: {what} {actual!r}, wanted {wanted!r}")

    first, last = stages[0], stages[-1]
    for stage in stages:
        expect(stage["usb.device_address"], str(control["member"] + 1),
               "device")
    expect(first["usb.irp_info.direction"], "0x00", "first record's direction")
    expect(last["usb.irp_info.direction"], "0x01", "last record's direction")
    code, block = control["code"], control["input"]

    if code == VENDOR_REQUEST:
        setup = stages[0]
        device_to_host = block[0] & 0x80 != 0
        length = int.from_bytes(block[6:8], "little")
        expect(setup["usb.control_stage"], "0", "first stage")
        expect(setup["usb.bmRequestType"], f"0x{block[0]:02x}", "bmRequestType")
        expect(setup["usb.setup.bRequest"], str(block[1]), "bRequest")
        expect(setup["usb.setup.wValue"],
               f"0x{int.from_bytes(block[2:4], 'little'):04x}", "wValue")
        expect(setup["usb.setup.wIndex"],
               str(int.from_bytes(block[4:6], "little")), "wIndex")
        expect(setup["usb.setup.wLength"], str(length), "wLength")
        data_out = "".join(s["usb.data_fragment"] for s in stages)
        answer = "".join(s["usb.control.Response"] for s in stages)
        if device_to_host:
            expect(data_out, "", "data out")
            expect(answer, hex_of(control["answer"][HEADER:HEADER + length])
                   if control["ok"] else "", "answer")
        else:
            expect(data_out, hex_of(block[HEADER:HEADER + length]), "data out")
            expect(answer, "", "answer")
        expect(last["usb.control_stage"], "2", "last stage")
        expect(last["usb.usbd_status"] == "0x00000000", control["ok"],
               "success")
        return

    function = {BULK_READ: "0x0009", TRANSFER_SIZE: "0x0f38",
                PIPE_RESET: "0x0030", PORT_QUERY: "0x0f10"}[code]
    for stage in stages:
        expect(stage["usb.function"], function, "function")
    expect(len(stages), 2, "records")
    data = [s["usb.capdata"] for s in stages]
    if code == BULK_READ:
        expect(first["usb.endpoint_address"], "0x86", "endpoint")
        expect(first["usb.transfer_type"], "0x03", "transfer type")
        done = control["done"]
        check(done is not None, f"{where}: the record has no completion")
        if done is not None:
            expect(data, ["", hex_of(done["bytes"][HEADER:])], "data")
            expect(last["usb.usbd_status"] == "0x00000000", done["ok"],
                   "success")
    elif code == TRANSFER_SIZE:
        expect(first["usb.endpoint_address"], f"0x{block[0]:02x}", "endpoint")
        expect(data, [hex_of(block[1:5]), ""], "data")
    elif code == PIPE_RESET:
        expect(first["usb.endpoint_address"], f"0x{block[0]:02x}", "endpoint")
        expect(first["usb.transfer_type"], "0xfe", "transfer type")
    elif code == PORT_QUERY:
        expect(data, ["", hex_of(control["answer"])], "data")
    if code != BULK_READ:
        expect(last["usb.usbd_status"] == "0x00000000", control["ok"],
               "success")


def compare_all(record, trace):
    """Compares the trace with the record; returns the I/O controls and the
    records' times."""
    controls = parse_record(record)
    transfers, times = dissect(trace)
    check(len(transfers) == len(controls),
          f"{len(transfers)} transfers in the trace, "
          f"{len(controls)} I/O controls recorded")
    for number, (control, stages) in enumerate(zip(controls, transfers), 1):
        compare(number, control, stages)
    return controls, times


def main():
    global runner, windows
    arguments = sys.argv[1:]
    if arguments[0] == "--windows":
        windows = True
        runner, arguments = arguments[1:-1], arguments[-1:]
    program = arguments[0]
    with tempfile.TemporaryDirectory(prefix="tervola-trace-") as name:
        folder = Path(name)
        trace = folder / "session.pcap"
        started = time.time()
        output, record = run_session(program, folder, "traced", trace)
        finished = time.time()

        controls, times = compare_all(record, trace)
        codes = {c["code"] for c in controls}
        check(codes == {VENDOR_REQUEST, BULK_READ, TRANSFER_SIZE, PIPE_RESET,
                        PORT_QUERY}, f"the session covers {sorted(codes)}")
        check(times == sorted(times), "timestamps go backwards")
        check(times and started - 1 <= times[0] and times[-1] <= finished + 1,
              "timestamps are not those of the run")

        # Untraced, and traced into a folder that does not exist, a folder,
        # and a device that takes no byte: the same results and traffic.
        untraced = run_session(program, folder, "untraced")
        check(untraced == (output, record), "the trace changed the session")
        for name, path in [("missing", folder / "no" / "such.pcap"),
                           ("folder", folder),
                           ("full", Path("/dev/full"))]:
            if name == "full" and (windows or not Path("/dev/full").exists()):
                continue
            check(run_session(program, folder, name, path) == untraced,
                  f"trace path {path} changed the session")

        crashed = folder / "crashed.pcap"
        _, record = run_session(program, folder, "crashed", crashed, True)
        crashed_controls, _ = compare_all(record, crashed)
        check(crashed_controls and crashed_controls[-1]["code"] == BULK_READ,
              "the crashed session does not end with its capture")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(controls)} I/O controls compared, "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
