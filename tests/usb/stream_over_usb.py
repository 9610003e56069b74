"""38400 Hz x 16 channels for a few seconds over the USB backend, against
the amplifier emulated at the USB boundary on the real-time clock (run by
emulated_run): the Python package's stream() and the tool's record keep up
with the amplifier and lose no scan."""
import os
import subprocess
import sys
import tempfile
import time

import tervola

SECONDS = 3
RATE = 38400


def main():
    with tervola.open(1) as amp:
        amp.set_rate(RATE)
        amp.set_channels(range(1, 17))
        begin = time.monotonic()
        scans = sum(len(block) for block in amp.stream(SECONDS))
        elapsed = time.monotonic() - begin
    if scans != SECONDS * RATE:
        sys.exit(f"stream: {scans} scans, not {SECONDS * RATE}")
    # Real time, with room for a loaded machine: a stream that fell behind
    # would take longer, and one that lost scans would end early.
    if not SECONDS * 0.9 < elapsed < SECONDS * 2:
        sys.exit(f"stream: {SECONDS} s of signal took {elapsed:.2f} s")

    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "fast.bdf")
        result = subprocess.run(
            [os.environ["TERVOLA_TOOL_PROGRAM"], "record", "--out", out,
             "--seconds", str(SECONDS), "--rate", str(RATE)],
            capture_output=True, text=True)
        if result.returncode != 0 or ", 0 lost" not in result.stdout:
            sys.exit(f"record: {result.returncode} {result.stdout} "
                     f"{result.stderr}")
    print(f"stream and record: {SECONDS} s at {RATE} Hz x 16, no scan lost")


if __name__ == "__main__":
    main()
