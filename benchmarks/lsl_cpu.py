"""The tool's CPU at 38400 Hz x 16 channels in real time, recording a BDF+
file with --lsl (an inlet pulling every sample) and without, side by side:
the runs alternate so that the machine's load falls on both alike. Prints
each run's CPU (user and system) per second recorded, as a share of a
core, and the ratio of the medians. Run inside a
network namespace with liblsl's loopback configuration (see
scripts/lsl-benchmark.sh); TERVOLA_TOOL and TERVOLA_LIBLSL name the tool and
liblsl."""

import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import threading

TOOL = os.environ["TERVOLA_TOOL"]
LSL = ctypes.CDLL(os.environ["TERVOLA_LIBLSL"])
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 15
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3

vp = ctypes.c_void_p
LSL.lsl_resolve_byprop.argtypes = [ctypes.POINTER(vp), ctypes.c_uint32, ctypes.c_char_p,
                                   ctypes.c_char_p, ctypes.c_int32, ctypes.c_double]
LSL.lsl_create_inlet.restype = vp
LSL.lsl_create_inlet.argtypes = [vp, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
LSL.lsl_pull_chunk_f.restype = ctypes.c_ulong
LSL.lsl_pull_chunk_f.argtypes = [vp, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_double),
                                 ctypes.c_ulong, ctypes.c_ulong, ctypes.c_double,
                                 ctypes.POINTER(ctypes.c_int32)]
LSL.lsl_destroy_inlet.argtypes = [vp]


def consume(done):
    """Pulls the stream until it is lost: the work of a lab's inlet."""
    found = (vp * 1)()
    if LSL.lsl_resolve_byprop(found, 1, b"source_id", b"TV16-00000001", 1, 20.0) < 1:
        return
    inlet = LSL.lsl_create_inlet(found[0], 360, 0, 0)
    data = (ctypes.c_float * (4096 * 17))()
    stamps = (ctypes.c_double * 4096)()
    error = ctypes.c_int32(0)
    while error.value == 0:
        LSL.lsl_pull_chunk_f(inlet, data, stamps, len(data), 4096, 0.2, ctypes.byref(error))
    LSL.lsl_destroy_inlet(inlet)
    done.set()


def run(lsl, folder):
    arguments = [TOOL, "record", "--out", os.path.join(folder, "b.bdf"), "--force",
                 "--rate", "38400", "--seconds", str(SECONDS)] + (["--lsl"] if lsl else [])
    done = threading.Event()
    if lsl:
        threading.Thread(target=consume, args=(done,), daemon=True).start()
    process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, TERVOLA_VIRTUAL=""))
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        sys.exit(f"the tool failed ({status}): {' '.join(arguments)}")
    if lsl and not done.wait(20):
        sys.exit("the inlet did not see the stream end")
    # Per second recorded: the second that --lsl spends looking for another
    # outlet of the amplifier before it publishes is no work.
    return (usage.ru_utime + usage.ru_stime) / SECONDS


with tempfile.TemporaryDirectory() as folder:
    shares = {False: [], True: []}
    for _ in range(RUNS):
        for lsl in (False, True):
            shares[lsl].append(run(lsl, folder))
            print(f"{'with --lsl' if lsl else 'without   '}: {100 * shares[lsl][-1]:.1f} % of a core",
                  flush=True)
without, with_lsl = statistics.median(shares[False]), statistics.median(shares[True])
print(f"record at 38400 Hz x 16, {SECONDS:g} s, median of {RUNS}: "
      f"{100 * without:.1f} % without, {100 * with_lsl:.1f} % with --lsl: "
      f"ratio {with_lsl / without:.2f}")
