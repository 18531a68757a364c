"""Bulk frames through the Python package, each figure a ratio measured in
this one run: stacks streamed from memory against the time in cache and the
machine's stream floor, calls of 8 frames, two threads over one, a call
beside a busy Python thread, and peak memory.

    PYTHONPATH=build/release/python/stage /usr/bin/python3 python/bench/frames.py
    python/bench/frames.py --frames 1024 --repeats 5     # with zentor installed

Every time is the best of --repeats calls (the least disturbed by other work
on the machine), the calls compared taking turns, divided by the frames of
the call. The stream floor is numpy moving the bytes a call moves per frame,
in the same process: for grey_frames 4 bytes read and 1 written per sample
(each fourth float copied: every cache line of the input is read), for
frame_step 4 read and 7 written (the voltages copied, and 3 bytes per
sample filled).

Peak memory is measured in a fresh process per stack (its peak resident size,
VmHWM, before and after one grey_frames call on an input made in place).
"""

import argparse
import os
import subprocess
import sys
import threading
import time

import numpy as np

import zentor

FRAME_SAMPLES = 256 * 320
IN_CACHE_FRAMES = 8
CALL_FRAMES = 8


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


def in_calls_of(size, call, frames):
    """One pass over `frames` frames in calls of `size` frames: call(first, last)."""
    def run():
        for first in range(0, frames, size):
            call(first, min(frames, first + size))
    return run


class Outputs:
    """Result arrays for `frames` frames, written by every call measured."""

    def __init__(self, frames):
        shape = (frames, 256, 320)
        self.grey = np.empty(shape, np.uint8)
        self.ad = np.empty(shape, np.uint16)
        self.scaled = np.empty(shape, np.float32)
        # The floors' destinations: the grey frames' bytes, and the frame
        # step's 7 bytes per sample (4 copied, 3 filled).
        self.quarter = np.empty((frames, FRAME_SAMPLES // 4), np.float32)
        self.copy = np.empty(shape, np.float32)
        self.filled = np.empty((frames, 3 * FRAME_SAMPLES), np.uint8)

    def calls(self, volts, first, last):
        """The calls measured, over frames [first, last) of `volts`."""
        v = volts[first:last]
        outs = (self.grey[first:last], self.ad[first:last], self.scaled[first:last])
        flat = v.reshape(last - first, FRAME_SAMPLES)
        return {
            "grey_frames": lambda: zentor.grey_frames(v, out=outs[0], threads=1),
            "frame_step": lambda: zentor.frame_step(v, out=outs, threads=1),
            "grey floor": lambda: np.copyto(self.quarter[first:last], flat[:, ::4]),
            "frame_step floor": lambda: (np.copyto(self.copy[first:last], v), self.filled[first:last].fill(1)),
        }


def stream_figures(volts, repeats):
    """Per-frame times of each call in cache, streamed from memory in one
    call, and streamed in calls of CALL_FRAMES frames."""
    frames = len(volts)
    outputs = Outputs(frames)
    cached = best_per_frame(outputs.calls(volts, 0, IN_CACHE_FRAMES), IN_CACHE_FRAMES, repeats * 64)
    streamed = best_per_frame(outputs.calls(volts, 0, frames), frames, repeats)
    names = list(cached)
    pieces = {name: in_calls_of(CALL_FRAMES, lambda a, b, n=name: outputs.calls(volts, a, b)[n](), frames)
              for name in names}
    in_calls = best_per_frame(pieces, frames, repeats)
    return cached, streamed, in_calls


def thread_speedups(volts, repeats):
    """threads=2 over threads=1 for T = 64, 256 and the whole stack, best
    of interleaved runs."""
    out = {}
    for frames in (64, 256, len(volts)):
        if frames > len(volts):
            continue
        v = volts[:frames]
        grey = np.empty(v.shape, np.uint8)
        times = best_per_frame({threads: (lambda t=threads: zentor.grey_frames(v, out=grey, threads=t))
                                for threads in (1, 2)}, frames, repeats)
        out[frames] = times[1] / times[2]
    return out


def beside_busy_python(volts, repeats):
    """A 64-frame grey_frames call's time beside a thread running pure
    Python, over its time alone, at the default switch interval and at 50 ms."""
    v = volts[:64]
    grey = np.empty(v.shape, np.uint8)

    def call():
        zentor.grey_frames(v, out=grey, threads=1)

    ratios = {}
    default_interval = sys.getswitchinterval()
    for interval in (default_interval, 0.05):
        alone = best_per_frame({"alone": call}, 64, repeats)["alone"]
        stop = threading.Event()

        def busy():
            n = 0
            while not stop.is_set():
                n += 1

        thread = threading.Thread(target=busy)
        sys.setswitchinterval(interval)
        thread.start()
        try:
            beside = best_per_frame({"beside": call}, 64, repeats)["beside"]
        finally:
            stop.set()
            thread.join()
            sys.setswitchinterval(default_interval)
        ratios[interval] = beside / alone
    return ratios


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
    parser.add_argument("--frames", type=int, default=1024, help="stack streamed from memory (default 1024)")
    parser.add_argument("--repeats", type=int, default=5, help="calls per measure (default 5)")
    args = parser.parse_args(argv)
    if args.frames < 64 or args.repeats < 1:
        parser.error("--frames must be at least 64 and --repeats at least 1")
    load = os.getloadavg()[0]
    print(f"zentor {zentor.__version__}, processor level {zentor.processor_level()}, {os.cpu_count()} CPUs, "
          f"{len(os.sched_getaffinity(0))} usable, load average {load:.1f}; microseconds per frame")
    volts = stack(args.frames)
    cached, streamed, in_calls = stream_figures(volts, args.repeats)
    print(f"{'':>24} {'in cache (8)':>14} {'streamed':>10} {'calls of 8':>11}")
    for name in cached:
        print(f"{name:>24} {cached[name] * 1e6:14.1f} {streamed[name] * 1e6:10.1f} {in_calls[name] * 1e6:11.1f}")
    print(f"streamed {args.frames} frames over the larger of the time in cache and the stream floor "
          f"(target at most 1.15x):")
    for name, floor in (("grey_frames", "grey floor"), ("frame_step", "frame_step floor")):
        bound = max(cached[name], streamed[floor])
        print(f"  {name:>12}: one call {streamed[name] / bound:5.2f}x, calls of {CALL_FRAMES} "
              f"{in_calls[name] / bound:5.2f}x  (in cache {cached[name] * 1e6:.1f}, floor "
              f"{streamed[floor] * 1e6:.1f})")

    print("threads=2 over threads=1, grey_frames into out= (target at least 1.8x at T >= 64):")
    for frames, speedup in thread_speedups(volts, args.repeats).items():
        print(f"  {frames:5d} frames: {speedup:4.2f}x")
    print("a 64-frame call beside a busy Python thread, over its time alone (target at most 1.2x):")
    for interval, ratio in beside_busy_python(volts, args.repeats).items():
        print(f"  switch interval {interval * 1e3:4.0f} ms: {ratio:4.2f}x")

    print("\npeak resident size grown by one grey_frames call (input made before):")
    for frames in (256, args.frames):
        for threads in (1, 2):
            growth = peak_growth(frames, threads)
            results = frames * FRAME_SAMPLES
            print(f"  {frames:5d} frames, threads={threads}: {growth / 2**20:7.1f} MiB = results "
                  f"{results / 2**20:6.1f} MiB + {(growth - results) / 2**20:5.1f} MiB")
    print(f"load average at the end {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
