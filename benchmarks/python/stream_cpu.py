"""Python's Amplifier.stream() against C loops, side by side: 16 channels
at 38400 Hz from a virtual amplifier in real time, reads of 512 scans, four
in flight, SECONDS each run. The C loops are the read ring's (c_stream_cpu)
and the session's (c_session_cpu, beside it), on which Python's stream
stands. Each side runs in a process of its own, in turns, and reports the
process's CPU time over the stream alone (from the start to the stop, not
the interpreter's start-up); the virtual amplifier's synthesis, the same on
every side, is part of each. Prints each round and the ratios of the
medians.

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
    session_program = os.path.join(os.path.dirname(program), "c_session_cpu")
    sides = {"C read ring": [program, str(seconds)],
             "C session": [session_program, str(seconds)],
             "Python stream()": [sys.executable, __file__, "--python-side",
                                 str(seconds)]}
    times: dict[str, list[float]] = {name: [] for name in sides}
    for round_number in range(rounds):
        said = []
        for name, command in sides.items():
            cpu, scans, lost = run(command)
            times[name].append(cpu)
            said.append(f"{name} {cpu:.3f} s ({scans} scans, {lost} lost)")
        print(f"round {round_number + 1}: " + ", ".join(said))
    median = {name: statistics.median(each) for name, each in times.items()}
    ring, session = median["C read ring"], median["C session"]
    python = median["Python stream()"]
    print(f"CPU over {seconds:g} s at {RATE} Hz x {CHANNELS}, medians of"
          f" {rounds}: C read ring {ring:.3f} s, C session {session:.3f} s,"
          f" Python stream() {python:.3f} s; Python / C read ring"
          f" {python / ring:.2f}, Python / C session {python / session:.2f},"
          f" C session / C read ring {session / ring:.2f}")


if __name__ == "__main__":
    main()
