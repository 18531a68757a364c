"""Frame sweeps on a Dask cluster: many voltage frames through the camera's
frame step, spread over worker processes.

The frames are a (T, 256, 320) float32 Dask array chunked by frames, either
read lazily from a .npy stack on disk (``da.from_npy_stack``) or generated on
the workers themselves. Each chunk goes through ``zentor.frame_step`` with
``map_blocks``; the grey frames are written back to a .npy stack
(``da.to_npy_stack``). The frame step keeps nothing from frame to frame, so
any split of the frames over any number of workers gives the serial call's
bits.

    python3 frame_sweep.py run --frames 64 --workers 2 --out grey/   # LocalCluster
    python3 frame_sweep.py run --scheduler tcp://host:8786 --input volts/ --out grey/
    python3 frame_sweep.py bench --frames 2048                       # frames per second

On a cluster of several machines, every worker needs ``zentor`` installed
and the input and output directories on a file system they all reach.
"""

import argparse
import logging
import shutil
import sys
import tempfile
import time
from pathlib import Path

import dask
import dask.array as da
import numpy as np

import zentor

ROWS, COLUMNS = zentor.FRAME_SHAPE


# ---- frames ------------------------------------------------------------------


def scene(first, count, seed=0):
    """Frames first .. first + count - 1 of a synthetic moving scene (float32
    volts, (count, 256, 320)): a vertical gradient inside one 2.7 mV wrap of
    the AD codes, a warm target drifting across it, and noise. Frame t is the
    same wherever and in whatever chunk it is made."""
    y = np.linspace(0.0, 1.0, ROWS, dtype=np.float64)[:, None]
    x = np.arange(COLUMNS, dtype=np.float64)[None, :]
    frames = np.empty((count, ROWS, COLUMNS), dtype=np.float32)
    for i in range(count):
        t = first + i
        rng = np.random.default_rng([seed, t])
        cx = (t * 3) % COLUMNS
        target = 0.0009 * np.exp(-(((x - cx) / 12.0) ** 2 + ((y * ROWS - 100.0) / 8.0) ** 2))
        noise = rng.normal(0.0, 0.00004, (ROWS, COLUMNS))
        frames[i] = 1.5 + 0.0015 * y + target + noise
    return frames


def _scene_block(seed, block_info=None):
    start, stop = block_info[None]["array-location"][0]
    return scene(start, stop - start, seed)


def generated_frames(frames, chunk, seed=0):
    """A (frames, 256, 320) Dask array whose chunks of `chunk` frames are made
    on the workers that compute them (nothing is sent to them but the seed)."""
    chunks = (da.core.normalize_chunks(chunk, (frames,))[0], (ROWS,), (COLUMNS,))
    return da.map_blocks(_scene_block, seed, dtype=np.float32, chunks=chunks, meta=np.empty((0, 0, 0), np.float32))


def write_volts_stack(path, frames, chunk, seed=0):
    """Writes generated frames as a .npy stack: one file per chunk and an info file."""
    da.to_npy_stack(path, generated_frames(frames, chunk, seed), axis=0)


def stacked_frames(path):
    """The frames of a .npy stack, read lazily (memory-mapped) chunk by chunk."""
    return da.from_npy_stack(path, mmap_mode="r")


# ---- the sweep ---------------------------------------------------------------


def _grey_block(volts, brightness, contrast):
    return zentor.frame_step(volts, brightness, contrast).grey


def grey_frames(frames, brightness=100, contrast=100):
    """The grey frames of a (T, 256, 320) float32 Dask array chunked by frames."""
    if frames.ndim != 3 or frames.shape[1:] != (ROWS, COLUMNS):
        raise ValueError(f"frames: expected shape (T, {ROWS}, {COLUMNS}), got {frames.shape}")
    if len(frames.chunks[1]) != 1 or len(frames.chunks[2]) != 1:
        frames = frames.rechunk({1: ROWS, 2: COLUMNS})
    return frames.map_blocks(_grey_block, brightness, contrast, dtype=np.uint8)


def sweep(frames, out, brightness=100, contrast=100):
    """Computes the grey frames on the current scheduler (the Dask client's
    cluster when one is connected) into the .npy stack `out`."""
    da.to_npy_stack(out, grey_frames(frames, brightness, contrast), axis=0)


def serial_grey(frames):
    """The serial call: every frame in one zentor.frame_step, in this process."""
    return zentor.frame_step(np.asarray(frames, dtype=np.float32)).grey


def connect(workers=None, scheduler=None):
    """A distributed Client: on the scheduler at `scheduler`, or on a new
    LocalCluster of `workers` worker processes with one thread each."""
    from distributed import Client, LocalCluster

    if scheduler:
        client = Client(scheduler)
    else:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=":0", silence_logs=logging.ERROR)
        client = Client(cluster)
    # This module, for workers that cannot import it (its functions run there).
    client.upload_file(str(Path(__file__).resolve()))
    return client


def close(client):
    cluster = client.cluster
    client.close()
    if cluster is not None:
        cluster.close()


# ---- command line ------------------------------------------------------------


def run(args):
    client = connect(args.workers, args.scheduler)
    try:
        if args.input:
            if not (Path(args.input) / "info").exists():
                write_volts_stack(args.input, args.frames, args.chunk, args.seed)
            frames = stacked_frames(args.input)
        else:
            frames = generated_frames(args.frames, args.chunk, args.seed)
        start = time.perf_counter()
        sweep(frames, args.out, args.brightness, args.contrast)
        seconds = time.perf_counter() - start
    finally:
        close(client)
    print(f"frame_sweep: {frames.shape[0]} grey frames in {args.out} ({frames.shape[0] / seconds:.0f} frames/s)")
    if args.check:
        grey = np.concatenate([np.load(f) for f in sorted(Path(args.out).glob("*.npy"), key=lambda p: int(p.stem))])
        volts = frames.compute(scheduler="synchronous")
        same = np.array_equal(grey, zentor.frame_step(volts, args.brightness, args.contrast).grey)
        print(f"frame_sweep: {'the serial call gives the same bits' if same else 'DIFFERS from the serial call'}")
        return 0 if same else 1
    return 0


def bench(args):
    """Frames per second: the serial call on frames in memory, and the sweep
    from a .npy stack on disk to a .npy stack on disk in this process and on
    LocalClusters of 1 and 2 worker processes."""
    work = Path(tempfile.mkdtemp(prefix="frame_sweep."))
    try:
        write_volts_stack(work / "volts", args.frames, args.chunk, args.seed)
        volts = stacked_frames(work / "volts").compute(scheduler="synchronous")
        best = min(_timed(lambda: zentor.frame_step(volts)) for _ in range(3))
        print(f"serial zentor.frame_step, {args.frames} frames in memory, one call: "
              f"{args.frames / best:8.0f} frames/s")
        chunked = min(_timed(lambda: [zentor.frame_step(volts[i:i + args.chunk])
                                      for i in range(0, args.frames, args.chunk)]) for _ in range(3))
        print(f"serial zentor.frame_step, {args.frames} frames in memory, a call per {args.chunk} frames: "
              f"{args.frames / chunked:8.0f} frames/s")
        reference = zentor.frame_step(volts).grey
        del volts
        times = []
        for _ in range(3):
            shutil.rmtree(work / "grey", ignore_errors=True)
            with dask.config.set(scheduler="synchronous"):
                times.append(_timed(lambda: sweep(stacked_frames(work / "volts"), work / "grey")))
        print(f"the same sweep in this process (Dask's synchronous scheduler), "
              f"chunks of {args.chunk}: {args.frames / min(times):8.0f} frames/s")
        for workers in (1, 2):
            client = connect(workers)
            try:
                times = []
                for _ in range(3):
                    shutil.rmtree(work / "grey", ignore_errors=True)
                    times.append(_timed(lambda: sweep(stacked_frames(work / "volts"), work / "grey")))
            finally:
                close(client)
            grey = stacked_frames(work / "grey").compute(scheduler="synchronous")
            same = "same bits" if np.array_equal(grey, reference) else "DIFFERENT BITS"
            print(f"Dask, {workers} worker process{'es' if workers > 1 else ''}, .npy stack to .npy stack, "
                  f"chunks of {args.chunk}: {args.frames / min(times):8.0f} frames/s ({same})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def _timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run", help="sweep frames into a .npy stack of grey frames")
    r.add_argument("--out", required=True, help="directory of the grey .npy stack (written)")
    r.add_argument("--input", help="directory of a .npy stack of volts (made first when it does not exist); "
                                   "without it the frames are generated on the workers")
    where = r.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=2, help="worker processes of a LocalCluster (default 2)")
    where.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://10.0.0.5:8786")
    r.add_argument("--brightness", type=int, default=100)
    r.add_argument("--contrast", type=int, default=100)
    r.add_argument("--check", action="store_true", help="compare with the serial call, bit for bit")
    b = sub.add_parser("bench", help="frames per second: serial, and the sweep with 1 and 2 workers")
    for p in (r, b):
        p.add_argument("--frames", type=int, default=64, help="frames (default 64)")
        p.add_argument("--chunk", type=int, default=16, help="frames per chunk (default 16)")
        p.add_argument("--seed", type=int, default=0)
    args = parser.parse_args(argv)
    if args.frames < 1 or args.chunk < 1:
        parser.error("--frames and --chunk must be at least 1")
    return run(args) if args.command == "run" else bench(args)


if __name__ == "__main__":
    sys.exit(main())
