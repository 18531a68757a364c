"""Bulk frames through the Python package: time per frame as the stack grows,
threads, and peak memory, each as a ratio measured in this one run.

    PYTHONPATH=build/release/python/stage /usr/bin/python3 python/bench/frames.py
    python/bench/frames.py --frames 1024 --repeats 5     # with zentor installed

Every time is the best of --repeats calls (the least disturbed by other work
on the machine), divided by the frames of the call. Beside them, the floor of
this machine in the same process: numpy copying each frame's voltages
(320 KiB) into a reused array, the least any step over the frame must pay to
read it and write something of its size.

Peak memory is measured in a fresh process per stack (its peak resident size,
VmHWM, before and after one grey_frames call on an input made in place).
"""

import argparse
import os
import subprocess
import sys
import time

import numpy as np

import zentor

FRAME_BYTES = 256 * 320


def stack(frames, seed=1):
    """A (frames, 256, 320) float32 stack of a lit scene, made in place."""
    volts = np.empty((frames, 256, 320), dtype=np.float32)
    rng = np.random.default_rng(seed)
    rows = np.linspace(1.2, 2.6, 256, dtype=np.float32)[:, None]
    for i in range(frames):
        volts[i] = rows + rng.normal(0.0, 0.001, (256, 320)).astype(np.float32)
    return volts


def best_per_frame(calls, frames, repeats):
    """Best seconds per frame of each of `calls` (name: one call over `frames`
    frames), the calls taking turns so that other work on the machine
    disturbs them alike."""
    best = {name: float("inf") for name in calls}
    for call in calls.values():
        call()
    for _ in range(repeats):
        for name, call in calls.items():
            start = time.perf_counter()
            call()
            best[name] = min(best[name], time.perf_counter() - start)
    return {name: seconds / frames for name, seconds in best.items()}


def in_calls_of(volts, size, function, **kwargs):
    """One pass over the whole stack in calls of `size` frames."""
    def run():
        for first in range(0, len(volts), size):
            function(volts[first:first + size], **kwargs)
    return run


def timings(volts, sizes, repeats):
    rows = []
    for frames in sizes:
        view = volts[:frames]
        grey = np.empty(view.shape, np.uint8)
        outs = (grey, np.empty(view.shape, np.uint16), np.empty(view.shape, np.float32))
        copy = np.empty_like(view)
        calls = {
            "floor": lambda: np.copyto(copy, view),
            "grey_frames": lambda: zentor.grey_frames(view, threads=1),
            "grey_frames out": lambda: zentor.grey_frames(view, out=grey, threads=1),
            "frame_step": lambda: zentor.frame_step(view, threads=1),
            "frame_step out": lambda: zentor.frame_step(view, out=outs, threads=1),
            "grey_frames 2 threads": lambda: zentor.grey_frames(view, out=grey, threads=2),
            "frame_step out 2 threads": lambda: zentor.frame_step(view, out=outs, threads=2),
        }
        # Fewer repeats for the large stacks: each is many frames already.
        row = best_per_frame(calls, frames, max(3, repeats * 64 // frames))
        row["frames"] = frames
        rows.append(row)
    # The smallest calls again, over the whole stack: their inputs come from
    # memory, as the large calls' do, not from the caches.
    whole = best_per_frame({"grey_frames": in_calls_of(volts, sizes[0], zentor.grey_frames, threads=1),
                            "floor": in_calls_of(volts, sizes[0], np.copy)}, len(volts), 3)
    return rows, whole


# over the fork.
PEAK_PROBE = """
import sys
import numpy as np, zentor
def peak():
    with open('/proc/self/status') as status:
        line = next(l for l in status if l.startswith('VmHWM:'))
    return int(line.split()[1]) * 1024
frames = int(sys.argv[1])
volts = np.empty((frames, 256, 320), np.float32)
volts.fill(1.5)
volts[:, ::7] = 2.0
zentor.grey_frames(volts[:1], threads=1)
before = peak()
grey = zentor.grey_frames(volts, threads=%s)
print(before, peak())
"""


def peak_growth(frames, threads):
    """Bytes the peak resident size grows by over one grey_frames call."""
    probe = PEAK_PROBE % threads
    # The zentor imported here, in the probe too.
    package = os.path.dirname(os.path.dirname(zentor.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")])))
    done = subprocess.run([sys.executable, "-c", probe, str(frames)], capture_output=True, text=True, check=True,
                          env=env)
    before, after = (int(x) for x in done.stdout.split())
    return after - before


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=1024, help="largest stack (default 1024)")
    parser.add_argument("--repeats", type=int, default=5, help="calls per measure at 64 frames (default 5)")
    args = parser.parse_args(argv)
    if args.frames < 8 or args.repeats < 1:
        parser.error("--frames must be at least 8 and --repeats at least 1")
    sizes = [s for s in (8, 64, 256, 1024, 4096) if s <= args.frames]
    print(f"zentor {zentor.__version__}, {os.cpu_count()} CPUs, {len(os.sched_getaffinity(0))} usable; "
          f"microseconds per frame, best of several calls")
    volts = stack(sizes[-1])
    rows, whole = timings(volts, sizes, args.repeats)
    names = [n for n in rows[0] if n != "frames"]
    print(f"{'frames':>7} " + " ".join(f"{n:>24}" for n in names))
    for row in rows:
        print(f"{row['frames']:7d} " + " ".join(f"{row[n] * 1e6:24.1f}" for n in names))
    first, last = rows[0], rows[-1]
    print(f"calls of {first['frames']} frames over all {last['frames']} (inputs from memory): grey_frames "
          f"{whole['grey_frames'] * 1e6:.1f}, floor {whole['floor'] * 1e6:.1f} (np.copy)")

    print(f"\nper-frame time at {last['frames']} frames over {first['frames']} frames (target: flat):")
    for name in ("grey_frames", "grey_frames out", "frame_step out", "frame_step", "floor"):
        print(f"  {name:>24}: {last[name] / first[name]:5.2f}x")
    print(f"  {'grey_frames':>24}: {last['grey_frames'] / whole['grey_frames']:5.2f}x over calls of "
          f"{first['frames']} frames with inputs from memory")
    print("2 threads over 1 (speed-up, into out= arrays):")
    for row in rows:
        if row["frames"] >= 64:
            print(f"  {row['frames']:5d} frames: grey_frames "
                  f"{row['grey_frames out'] / row['grey_frames 2 threads']:4.2f}x, "
                  f"frame_step {row['frame_step out'] / row['frame_step out 2 threads']:4.2f}x")
    print("per-frame time over the floor (numpy copying the frame):")
    for row in rows:
        print(f"  {row['frames']:5d} frames: grey_frames {row['grey_frames'] / row['floor']:5.2f}x")

    print("\npeak resident size grown by one grey_frames call (input made before):")
    for frames in (256, sizes[-1]):
        for threads in (1, 2):
            growth = peak_growth(frames, threads)
            results = frames * FRAME_BYTES
            print(f"  {frames:5d} frames, threads={threads}: {growth / 2**20:7.1f} MiB = results "
                  f"{results / 2**20:6.1f} MiB + {(growth - results) / 2**20:5.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
