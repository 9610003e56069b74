"""CPU of `tervola record` with four amplifiers against one, side by side.

Records 16 channels per amplifier at 38400 Hz in real time for 30 s on the
virtual amplifier (four on the sync cable: 64 channels), into a BDF+ file,
and prints the CPU seconds of each run (user + system, the virtual
amplifier's generated signal included: it runs inside the tool), their
ratio, and the scans lost (none expected).

    python3 benchmarks/several/record_cpu.py build/host/tools/tervola/tervola
"""
import os
import re
import resource
import subprocess
import sys
import tempfile

RATE = 38400
SECONDS = 30


def record(tool, amplifiers, folder):
    out = os.path.join(folder, "bench-%d.bdf" % amplifiers)
    settings = "amplifiers=%d" % amplifiers
    if amplifiers > 1:
        settings += ";sync=" + ",".join(str(k + 1) for k in range(amplifiers))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(
        [tool, "record", "--amplifiers", "all", "--out", out, "--seconds",
         str(SECONDS), "--rate", str(RATE), "--force"],
        env=dict(os.environ, TERVOLA_VIRTUAL=settings), capture_output=True,
        text=True, timeout=SECONDS * 4)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    os.remove(out)
    if result.returncode != 0:
        sys.exit("%d amplifiers: %s" % (amplifiers, result.stderr))
    lost = int(re.search(r"(\d+) lost", result.stdout).group(1))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime -
                                                before.ru_stime)
    return cpu, lost


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else "tervola"
    with tempfile.TemporaryDirectory() as folder:
        one, one_lost = record(tool, 1, folder)
        four, four_lost = record(tool, 4, folder)
    print("%d Hz, 16 channels per amplifier, %d s in real time" %
          (RATE, SECONDS))
    print("1 amplifier:  %.2f CPU s (%.1f %% of a core), %d scans lost" %
          (one, 100 * one / SECONDS, one_lost))
    print("4 amplifiers: %.2f CPU s (%.1f %% of a core), %d scans lost" %
          (four, 100 * four / SECONDS, four_lost))
    print("ratio 4 : 1 = %.2f" % (four / one))
    return 0 if one_lost == four_lost == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
