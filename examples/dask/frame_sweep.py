"""Frame sweeps with Dask: many voltage frames through the camera's frame
step, spread over threads, worker processes or a cluster.

The frames are a (T, 256, 320) float32 Dask array chunked by frames, either
read lazily from a .npy stack on disk (``da.from_npy_stack``) or generated
where they are computed. Each chunk goes through ``zentor.grey_frames`` with
``map_blocks``; the grey frames are written to a .npy stack, one file per
chunk. The frame step keeps nothing from frame to frame, so any split of the
frames over any number of workers gives the serial call's bits.

By default the sweep runs on Dask's threaded scheduler in this process, one
thread per usable CPU: ``zentor`` releases the GIL while it computes, so
threads run frames in parallel without moving any data between processes.
Each task then steps its chunk on its own thread (``threads=1``).

    python3 frame_sweep.py run --frames 2048 --input volts/ --out grey/    # threads
    python3 frame_sweep.py run --workers 2 --input volts/ --out grey/      # worker processes
    python3 frame_sweep.py run --scheduler tcp://host:8786 --input volts/ --out grey/
    python3 frame_sweep.py bench --frames 2048                             # frames per second

On a cluster of several machines, every worker needs ``zentor`` installed
and the input and output directories on a file system they all reach.
"""

import argparse
import logging
import os
import pickle
import re
import shutil
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

import dask
import dask.array as da
import numpy as np

import zentor

ROWS, COLUMNS = zentor.FRAME_SHAPE
# Sweeps that take longer than this show Dask's progress bar on a terminal.
PROGRESS_AFTER_SECONDS = 2.0
# How long to try to reach a running scheduler.
CONNECT_SECONDS = 10


class SweepError(Exception):
    """A mistake in the sweep's arguments or data, reported in one line."""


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
    where they are computed (nothing is sent there but the seed)."""
    chunks = (da.core.normalize_chunks(chunk, (frames,))[0], (ROWS,), (COLUMNS,))
    return da.map_blocks(_scene_block, seed, dtype=np.float32, chunks=chunks, meta=np.empty((0, 0, 0), np.float32))


def write_volts_stack(path, frames, chunk, seed=0):
    """Writes generated frames as a .npy stack: one file per chunk and an info file."""
    write_stack(generated_frames(frames, chunk, seed), path)


def stacked_frames(path):
    """The frames of a .npy stack, read lazily (memory-mapped) chunk by chunk.
    A stack that is not one of float32 frames is refused (SweepError)."""
    path = Path(path)
    try:
        with open(path / "info", "rb") as info_file:
            info = pickle.load(info_file)
        dtype, chunks = np.dtype(info["dtype"]), info["chunks"]
    except (OSError, pickle.UnpicklingError, EOFError, KeyError, TypeError, ValueError) as e:
        raise SweepError(f"{path} is not a readable .npy stack ({e.__class__.__name__}: {e})") from None
    shape = tuple(sum(c) for c in chunks)
    if dtype != np.float32:
        raise SweepError(f"{path} holds {dtype} volts; the frame step takes float32 "
                         f"(convert the stack, e.g. with .astype(np.float32), if that rounding is meant)")
    if len(shape) != 3 or shape[1:] != (ROWS, COLUMNS) or info.get("axis", 0) != 0:
        raise SweepError(f"{path} holds an array of shape {shape}; expected frames of shape (T, {ROWS}, {COLUMNS}) "
                         f"stacked along the first axis")
    return da.from_npy_stack(path, mmap_mode="r")


# ---- writing a .npy stack ------------------------------------------------------

STACK_FILE = re.compile(r"(info|[0-9]+\.npy)")


def prepare_output(path):
    """Makes `path` an empty directory for a new .npy stack: a new one in an
    existing folder, or an existing one emptied of an earlier stack (its info
    and chunk files only). A directory holding anything else is refused, as is
    a missing parent folder."""
    path = Path(path)
    if not path.parent.is_dir():
        raise SweepError(f"--out: the folder {path.parent} does not exist")
    if path.exists() and not path.is_dir():
        raise SweepError(f"--out: {path} exists and is not a directory")
    if path.is_dir():
        entries = list(path.iterdir())
        strangers = [e.name for e in entries if not (e.is_file() and STACK_FILE.fullmatch(e.name))]
        if strangers:
            raise SweepError(f"--out: {path} holds other files than a .npy stack ({', '.join(sorted(strangers)[:3])}); "
                             f"name a new or empty directory")
        for entry in entries:
            entry.unlink()
        return False
    path.mkdir()
    return True


def store_npy_stack(frames, path):
    """Writes a Dask array chunked along its first axis to the .npy stack
    `path` (da.to_npy_stack's layout: one N.npy per chunk and an info file,
    read back by da.from_npy_stack), on the current scheduler, with a
    progress bar when the computation is long."""
    path = Path(path)
    chunks = (frames.chunks[0],) + tuple((size,) for size in frames.shape[1:])
    frames = frames.rechunk(chunks)
    with open(path / "info", "wb") as info_file:
        pickle.dump({"chunks": chunks, "dtype": frames.dtype, "axis": 0}, info_file)
    saves = [dask.delayed(np.save)(str(path / f"{i}.npy"), block, allow_pickle=False)
             for i, block in enumerate(frames.to_delayed().ravel())]
    _compute_with_progress(saves)


def _compute_with_progress(tasks):
    client = _current_client()
    if client is None:
        from dask.diagnostics import ProgressBar

        if not sys.stderr.isatty():
            dask.compute(*tasks)
            return
        with ProgressBar(minimum=PROGRESS_AFTER_SECONDS, out=sys.stderr):
            dask.compute(*tasks)
        return
    from distributed import progress

    futures = client.compute(tasks)
    if sys.stderr.isatty():
        progress(futures)
    client.gather(futures)


def _current_client():
    """The distributed Client the current scheduler is, if it is one."""
    if dask.config.get("scheduler", None) != "dask.distributed":
        return None
    from distributed import get_client

    return get_client()


# ---- the sweep ---------------------------------------------------------------


def _grey_block(volts, brightness, contrast):
    # Dask runs one task per thread: each steps its own frames.
    return zentor.grey_frames(volts, brightness, contrast, threads=1)


def grey_frames(frames, brightness=100, contrast=100):
    """The grey frames of a (T, 256, 320) float32 Dask array chunked by frames."""
    if frames.ndim != 3 or frames.shape[1:] != (ROWS, COLUMNS):
        raise ValueError(f"frames: expected shape (T, {ROWS}, {COLUMNS}), got {frames.shape}")
    if len(frames.chunks[1]) != 1 or len(frames.chunks[2]) != 1:
        frames = frames.rechunk({1: ROWS, 2: COLUMNS})
    return frames.map_blocks(_grey_block, brightness, contrast, dtype=np.uint8)


def _trivial_block(volts):
    # The data-movement floor's map: every sample read once and one byte per
    # sample written (whether it is non-zero), with no frame step.
    return (volts != 0).view(np.uint8)


def trivial_frames(frames):
    """The same sweep with a trivial map function: the data movement alone."""
    return frames.map_blocks(_trivial_block, dtype=np.uint8)


def sweep(frames, out, brightness=100, contrast=100):
    """Computes the grey frames on the current scheduler (the Dask client's
    cluster when one is connected) into the .npy stack `out`, written fresh."""
    write_stack(grey_frames(frames, brightness, contrast), out)


def write_stack(frames, out):
    """Writes `frames` to the .npy stack `out` (see prepare_output); a write
    that fails or is interrupted leaves no partial stack behind."""
    made = prepare_output(out)
    try:
        store_npy_stack(frames, out)
    except BaseException:
        _remove_stack(out, made)
        raise


def _remove_stack(path, made):
    path = Path(path)
    if made:
        shutil.rmtree(path, ignore_errors=True)
        return
    for entry in path.iterdir():
        if STACK_FILE.fullmatch(entry.name):
            entry.unlink(missing_ok=True)


def serial_grey(frames, brightness=100, contrast=100):
    """The serial call: every frame in one zentor.grey_frames, in this process."""
    return zentor.grey_frames(np.asarray(frames), brightness, contrast)


@contextmanager
def scheduler(threads=None, workers=None, address=None):
    """Where the sweep runs while the context is open: Dask's threaded
    scheduler with `threads` threads (default: the CPUs this process may run
    on); a new LocalCluster of `workers` worker processes with one thread
    each; or the running scheduler at `address`."""
    if workers is None and address is None:
        with dask.config.set(scheduler="threads", num_workers=threads or len(os.sched_getaffinity(0))):
            yield None
        return
    client = connect(workers=workers, scheduler=address)
    try:
        yield client
    finally:
        close(client)


def connect(workers=None, scheduler=None):
    """A distributed Client: on the scheduler at `scheduler`, or on a new
    LocalCluster of `workers` worker processes with one thread each."""
    from distributed import Client, LocalCluster

    if scheduler:
        try:
            client = Client(scheduler, timeout=CONNECT_SECONDS)
        except OSError as e:
            raise SweepError(f"--scheduler: {e}") from None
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


def input_frames(args):
    """The sweep's frames: the stack --input (made first when it does not
    exist, then removed again if making it fails), or generated frames."""
    if not args.input:
        return generated_frames(args.frames or 64, args.chunk, args.seed)
    path = Path(args.input)
    if path.exists():
        if args.frames is not None:
            raise SweepError(f"--frames: {path} exists, and its frames are swept; --frames applies only "
                             f"to a stack being made")
        return stacked_frames(path)
    if not path.parent.is_dir():
        raise SweepError(f"--input: the folder {path.parent} does not exist")
    write_volts_stack(path, args.frames or 64, args.chunk, args.seed)
    return stacked_frames(path)


def run(args):
    with scheduler(args.threads, args.workers, args.scheduler):
        frames = input_frames(args)
        start = time.perf_counter()
        sweep(frames, args.out, args.brightness, args.contrast)
        seconds = time.perf_counter() - start
    print(f"frame_sweep: {frames.shape[0]} grey frames in {args.out} ({frames.shape[0] / seconds:.0f} frames/s)")
    if args.check:
        grey = stacked_frames_of(args.out)
        volts = frames.compute(scheduler="synchronous")
        same = np.array_equal(grey, serial_grey(volts, args.brightness, args.contrast))
        print(f"frame_sweep: {'the serial call gives the same bits' if same else 'DIFFERS from the serial call'}")
        return 0 if same else 1
    return 0


def stacked_frames_of(path):
    """The whole .npy stack at `path` in memory, its chunks in order."""
    return da.from_npy_stack(path).compute(scheduler="synchronous")


def bench(args):
    """Frames per second of each sweep from a .npy stack on disk to a .npy
    stack on disk, beside the same sweep with a trivial map function (the
    data movement alone), and the serial call on frames in memory."""
    work = Path(tempfile.mkdtemp(prefix="frame_sweep."))
    try:
        write_volts_stack(work / "volts", args.frames, args.chunk, args.seed)
        rate, reference = _in_memory(work / "volts")
        print(f"zentor.grey_frames, {args.frames} frames in memory, one call, all usable CPUs: {rate:8.0f} frames/s")
        setups = [("Dask's threaded scheduler (the default)", scheduler),
                  ("Dask's synchronous scheduler", lambda: dask.config.set(scheduler="synchronous")),
                  ("LocalCluster of 2 worker processes", lambda: scheduler(workers=2))]
        for name, setup in setups:
            with setup():
                sweep_rate, floor_rate = _sweep_rates(work, args.repeats)
            grey = stacked_frames_of(work / "grey")
            same = "same bits" if np.array_equal(grey, reference) else "DIFFERENT BITS"
            print(f"{name}, chunks of {args.chunk}: {sweep_rate:8.0f} frames/s, trivial map {floor_rate:8.0f} "
                  f"frames/s ({floor_rate / sweep_rate:.2f}x; {same})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def _in_memory(path):
    """Frames per second of one zentor.grey_frames call over the stack at
    `path` held in memory, and its grey frames."""
    volts = stacked_frames_of(path)
    best = min(_timed(lambda: zentor.grey_frames(volts)) for _ in range(3))
    return len(volts) / best, zentor.grey_frames(volts)


def _sweep_rates(work, repeats):
    """Best frames per second of the sweep and of the trivial map over the
    stack in `work`, taking turns."""
    frames = stacked_frames(work / "volts")
    sweep_times, floor_times = [], []
    for _ in range(repeats):
        floor_times.append(_timed(lambda: write_stack(trivial_frames(frames), work / "floor")))
        sweep_times.append(_timed(lambda: sweep(frames, work / "grey")))
    return frames.shape[0] / min(sweep_times), frames.shape[0] / min(floor_times)


def _timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


class _Parser(argparse.ArgumentParser):
    """Reports a mistake on the command line in one line, with status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message}\n")


def _positive(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a positive integer, got {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a positive integer, got {value}")
    return value


def _percentage(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected an integer percentage 0..100, got {text!r}") from None
    if not 0 <= value <= 100:
        raise argparse.ArgumentTypeError(f"expected an integer percentage 0..100, got {value}")
    return value


def _parser():
    parser = _Parser(prog="frame_sweep", description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    r = sub.add_parser("run", help="sweep frames into a .npy stack of grey frames")
    r.add_argument("--out", required=True, help="directory of the grey .npy stack (written fresh: a new or empty "
                                                "directory, or one holding an earlier stack, which is replaced)")
    r.add_argument("--input", help="directory of a .npy stack of float32 volts (made first when it does not "
                                   "exist); without it the frames are generated where they are computed")
    where = r.add_mutually_exclusive_group()
    where.add_argument("--threads", type=_positive, help="threads of Dask's threaded scheduler (the default "
                                                         "setup; default: the CPUs this process may run on)")
    where.add_argument("--workers", type=_positive, help="run on a LocalCluster of this many worker processes")
    where.add_argument("--scheduler", help="run on the scheduler at this address, e.g. tcp://10.0.0.5:8786")
    r.add_argument("--brightness", type=_percentage, default=100, help="percentage 0..100 (default 100)")
    r.add_argument("--contrast", type=_percentage, default=100, help="percentage 0..100 (default 100)")
    r.add_argument("--check", action="store_true", help="compare with the serial call, bit for bit")
    r.add_argument("--frames", type=_positive, help="frames to make (default 64) when --input does not exist "
                                                    "or is not given")
    b = sub.add_parser("bench", help="frames per second of the sweep on each setup, beside its data-movement floor")
    b.add_argument("--frames", type=_positive, default=2048, help="frames (default 2048)")
    b.add_argument("--repeats", type=_positive, default=3, help="runs of each sweep, the best counted (default 3)")
    for p in (r, b):
        p.add_argument("--chunk", type=_positive, default=64, help="frames per chunk (default 64)")
        p.add_argument("--seed", type=int, default=0)
    return parser


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        return run(args) if args.command == "run" else bench(args)
    except SweepError as e:
        parser.exit(2, f"{parser.prog}: error: {e}\n")
    except KeyboardInterrupt:
        # The partial stacks are removed by then.
        parser.exit(130, f"{parser.prog}: interrupted\n")


if __name__ == "__main__":
    sys.exit(main())
