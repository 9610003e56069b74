"""Python's Amplifier.stream() against the C read ring, side by side: 16
channels at 38400 Hz from a virtual amplifier in real time, reads of 512
scans, four in flight, SECONDS each run. Each side runs in a process of its
own, in turns, and reports the process's CPU time over the stream alone
(from the start to the stop, not the interpreter's start-up); the virtual
amplifier's synthesis, the same on both sides, is part of both. Prints
each round and the ratio of the medians.

  PYTHONPATH=<build>/python python3 stream_cpu.py <build>/benchmarks/c_stream_cpu [SECONDS] [ROUNDS]
"""

import os
import statistics
import subprocess
import sys
import time

RATE, CHANNELS, BLOCK_SCANS, READS = 38400, 16, 512, 4


def python_side(seconds: float) -> None:
    import tervola
    with tervola.open(1) as amp:
        amp.set_rate(RATE)
        amp.set_channels(range(1, CHANNELS + 1))
        stream = amp.stream(seconds, block_scans=BLOCK_SCANS,
                            reads_in_flight=READS)
        began = time.process_time()
        scans = sum(len(block) for block in stream)
        cpu = time.process_time() - began
        print(f"{cpu:.4f} {scans} {stream.lost_scans}")


def run(command: list[str]) -> tuple[float, int, int]:
    environment = dict(os.environ, TERVOLA_VIRTUAL="amplifiers=1")
    out = subprocess.run(command, env=environment, check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--python-side":
        python_side(float(sys.argv[2]))
        return
    program = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    c_times, python_times = [], []
    for round_number in range(rounds):
        c_cpu, c_scans, c_lost = run([program, str(seconds)])
        py_cpu, py_scans, py_lost = run(
            [sys.executable, __file__, "--python-side", str(seconds)])
        c_times.append(c_cpu)
        python_times.append(py_cpu)
        print(f"round {round_number + 1}: C {c_cpu:.3f} s CPU ({c_scans}"
              f" scans, {c_lost} lost), Python {py_cpu:.3f} s CPU"
              f" ({py_scans} scans, {py_lost} lost): {py_cpu / c_cpu:.2f}")
    c_median = statistics.median(c_times)
    python_median = statistics.median(python_times)
    print(f"Python stream() / C read ring, CPU over {seconds:g} s at"
          f" {RATE} Hz x {CHANNELS}: {python_median / c_median:.2f}"
          f" ({python_median:.3f} s / {c_median:.3f} s, medians of {rounds})")


if __name__ == "__main__":
    main()
