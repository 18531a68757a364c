"""Frame sweeps with Dask: many voltage frames through the camera's frame
step, spread over threads, worker processes or a cluster.

The frames are a (T, 256, 320) float32 Dask array chunked by frames, either
read lazily from disk or generated where they are computed. On disk they
are a .npy stack (``da.from_npy_stack``'s layout: one N.npy per chunk and an
info file), a Zarr array (a directory holding ``.zarray``; one named
``*.zarr`` is written as Zarr) or, as input, one .npy file. Each chunk goes through
``zentor.grey_frames`` with ``map_blocks``, and the grey frames are written
to a stack of the same kinds. The frame step keeps nothing from frame to
frame, so any split of the frames over any number of workers gives the
serial call's bits.

By default the sweep runs on Dask's threaded scheduler in this process, one
thread per usable CPU: ``zentor`` releases the GIL while it computes, so
threads run frames in parallel without moving any data between processes.
Each task then steps its chunk on its own thread (``threads=1``).

    python frame_sweep.py run --frames 2048 --make-input volts/ --out grey/   # synthetic frames, kept
    python frame_sweep.py run --input volts/ --out grey/                      # threads
    python frame_sweep.py run --input volts.npy --out grey/                   # one .npy file
    python frame_sweep.py run --input volts.zarr --out grey.zarr              # Zarr arrays
    python frame_sweep.py run --workers 2 --input volts/ --out grey/          # worker processes
    python frame_sweep.py run --scheduler tcp://host:8786 --input volts/ --out grey/
    python frame_sweep.py bench --frames 2048                                 # frames per second

Nothing the run did not write is ever removed or overwritten: the grey
frames go to a new directory beside --out, which replaces an earlier stack
there only once the sweep has succeeded. Paths are resolved here, before
any task leaves for a worker. On a cluster of several machines, every
worker needs ``zentor`` installed and the stacks on a file system they all
reach.
"""

import argparse
import logging
import os
import pickle
import re
import shutil
import signal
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


def serial_grey(frames, brightness=100, contrast=100):
    """The serial call: every frame in one zentor.grey_frames, in this process."""
    return zentor.grey_frames(np.asarray(frames), brightness, contrast)


# ---- stacks on disk ------------------------------------------------------------

NPY_FILE = re.compile(r"info|[0-9]+\.npy")
ZARR_FILE = re.compile(r"\.zarray|\.zattrs|[0-9]+(\.[0-9]+)*")


def is_zarr_path(path):
    """Whether a stack written to `path` is a Zarr array (its name ends in .zarr)."""
    return Path(path).suffix == ".zarr"


def _stack_kind(path):
    """'zarr' or 'npy' for the stack directory `path`, None for neither."""
    if (path / ".zarray").is_file():
        return "zarr"
    if (path / "info").is_file():
        return "npy"
    return None


def read_frames(path, chunk=64):
    """The frames at `path` (a .npy stack, a Zarr array or one .npy file of
    shape (T, 256, 320) or (256, 320), chunked by `chunk` frames), read
    lazily chunk by chunk. What is not float32 frames, in its description or
    in any of its files, is refused (SweepError)."""
    path = Path(path).resolve()
    if path.is_file():
        if path.suffix != ".npy":
            raise SweepError(f"{path} is a file but no .npy file; give a .npy file, a .npy stack or a Zarr array")
        return _read_npy_file(path, chunk)
    kind = _stack_kind(path)
    if kind is None:
        raise SweepError(f"{path} is neither a .npy stack (no info file) nor a Zarr array (no .zarray)")
    read = _read_zarr if kind == "zarr" else _read_npy_stack
    return read(path)


def _npy_frames(path, first, stop):
    """Frames first .. stop - 1 of the .npy file `path`, read where the task
    runs (a worker maps the file itself; nothing but the path travels)."""
    frames = np.load(path, mmap_mode="r", allow_pickle=False)
    if frames.ndim == 2:
        frames = frames[np.newaxis]
    return np.ascontiguousarray(frames[first:stop])


def _read_npy_file(path, chunk):
    try:
        frames = np.load(path, mmap_mode="r", allow_pickle=False)
    except (OSError, ValueError) as e:
        raise SweepError(f"{path} is not a readable .npy file ({e.__class__.__name__}: {e})") from None
    shape = (1,) + frames.shape if frames.ndim == 2 else frames.shape
    _check_frames(path, frames.dtype, shape)
    if frames.dtype.byteorder == ">":
        raise SweepError(f"{path} holds big-endian float32; the frame step takes the machine's float32 "
                         f"(convert it with .astype(np.float32))")
    blocks = [da.from_delayed(dask.delayed(_npy_frames)(str(path), first, min(first + chunk, shape[0])),
                              shape=(min(first + chunk, shape[0]) - first,) + shape[1:], dtype=np.float32)
              for first in range(0, shape[0], chunk)]
    return da.concatenate(blocks, axis=0)


def _check_frames(path, dtype, shape):
    if np.dtype(dtype).newbyteorder("=") != np.float32:
        raise SweepError(f"{path} holds {dtype} volts; the frame step takes float32 "
                         f"(convert the stack, e.g. with .astype(np.float32), if that rounding is meant)")
    if len(shape) != 3 or tuple(shape[1:]) != (ROWS, COLUMNS):
        raise SweepError(f"{path} holds an array of shape {tuple(shape)}; expected frames of shape "
                         f"(T, {ROWS}, {COLUMNS})")


def _read_npy_stack(path):
    try:
        with open(path / "info", "rb") as info_file:
            info = pickle.load(info_file)
        dtype, chunks, axis = np.dtype(info["dtype"]), info["chunks"], info.get("axis", 0)
        shape = tuple(sum(c) for c in chunks)
    except (OSError, pickle.UnpicklingError, EOFError, KeyError, TypeError, ValueError, AttributeError) as e:
        raise SweepError(f"{path} is not a readable .npy stack ({e.__class__.__name__}: {e})") from None
    _check_frames(path, dtype, shape)
    if axis != 0:
        raise SweepError(f"{path} is stacked along axis {axis}; expected frames stacked along the first axis")
    # Each chunk file as its header says: what the info promises.
    for i, frames in enumerate(chunks[0]):
        expected = (frames,) + shape[1:]
        try:
            with open(path / f"{i}.npy", "rb") as chunk_file:
                version = np.lib.format.read_magic(chunk_file)
                file_shape, _, file_dtype = np.lib.format._read_array_header(chunk_file, version)
        except (OSError, ValueError) as e:
            raise SweepError(f"{path / f'{i}.npy'} is not a readable .npy file ({e.__class__.__name__}: {e})") from None
        if file_dtype != dtype or tuple(file_shape) != expected:
            raise SweepError(f"{path / f'{i}.npy'} holds {file_dtype} of shape {tuple(file_shape)}; "
                             f"the stack's info says {dtype} of shape {expected}")
    return da.from_npy_stack(str(path), mmap_mode="r")


def _read_zarr(path):
    import zarr

    try:
        array = zarr.open_array(str(path), mode="r")
    except Exception as e:  # zarr reports a damaged store in many ways
        raise SweepError(f"{path} is not a readable Zarr array ({e.__class__.__name__}: {e})") from None
    _check_frames(path, array.dtype, array.shape)
    return da.from_zarr(array)


def _store(frames, path, zarr_array):
    """Writes `frames` into the new directory `path`, a Zarr array or a .npy
    stack, on the current scheduler."""
    chunks = (frames.chunks[0],) + tuple((size,) for size in frames.shape[1:])
    frames = frames.rechunk(chunks)
    if zarr_array:
        # Uncompressed: noisy frames gain some 5 % from Zarr's default
        # compressor, at a cost larger than the frame step's.
        writes = [frames.to_zarr(str(path), overwrite=False, compute=False, compressor=None)]
    else:
        with open(path / "info", "wb") as info_file:
            pickle.dump({"chunks": chunks, "dtype": frames.dtype, "axis": 0}, info_file)
        writes = [dask.delayed(np.save)(str(path / f"{i}.npy"), block, allow_pickle=False)
                  for i, block in enumerate(frames.to_delayed().ravel())]
    _compute_with_progress(writes)


class StackTarget:
    """Where a stack is written: `path`, resolved once here. The frames are
    written to a new hidden directory beside it (`commit` puts them in
    place), so that nothing at `path` changes before the whole stack is
    there. An earlier stack at `path` is replaced on `commit`, its files
    removed by the names it held when it was checked; a directory holding
    anything else, or the input itself, is refused."""

    def __init__(self, path, option, keep_clear_of=None):
        self.option = option
        self.path = _resolved(path, option)
        if keep_clear_of is not None and _same_or_inside(self.path, keep_clear_of):
            raise SweepError(f"{option}: {self.path} is the input stack {keep_clear_of} or inside it; "
                             f"name another directory")
        if keep_clear_of is not None and _same_or_inside(keep_clear_of, self.path):
            raise SweepError(f"{option}: {self.path} holds the input stack {keep_clear_of}; name another directory")
        self.earlier = self._earlier_stack()
        self.fresh = None

    def _earlier_stack(self):
        """The names of an earlier stack's files at `path` ([] for an empty
        directory, None for no directory)."""
        if not self.path.exists():
            return None
        if not self.path.is_dir():
            raise SweepError(f"{self.option}: {self.path} exists and is not a directory")
        entries = sorted(entry.name for entry in self.path.iterdir())
        ours = ZARR_FILE if is_zarr_path(self.path) else NPY_FILE
        strangers = [name for name in entries if not (ours.fullmatch(name) and (self.path / name).is_file())]
        if strangers:
            kind = "a Zarr array" if is_zarr_path(self.path) else "a .npy stack"
            raise SweepError(f"{self.option}: {self.path} holds other files than {kind} "
                             f"({', '.join(strangers[:3])}); name a new or empty directory")
        return entries

    def write(self, frames):
        """Writes `frames` to a new directory beside `path`; removed again,
        with all it holds, if the writing fails or is interrupted."""
        self.fresh = Path(tempfile.mkdtemp(prefix=f".{self.path.name}.", dir=self.path.parent))
        try:
            _store(frames, self.fresh, is_zarr_path(self.path))
        except BaseException:
            self.discard()
            raise

    def discard(self):
        if self.fresh is not None:
            shutil.rmtree(self.fresh, ignore_errors=True)
            self.fresh = None

    def commit(self):
        """Puts the written stack at `path`, in place of an earlier one."""
        if self.earlier is None:
            os.rename(self.fresh, self.path)
            self.fresh = None
            return
        # The earlier stack moves aside into an empty directory of ours, the
        # new one takes its name, and the earlier one's files go.
        aside = Path(tempfile.mkdtemp(prefix=f".{self.path.name}.earlier.", dir=self.path.parent))
        os.rename(self.path, aside)
        os.rename(self.fresh, self.path)
        self.fresh = None
        for name in self.earlier:
            (aside / name).unlink(missing_ok=True)
        try:
            aside.rmdir()
        except OSError:
            print(f"frame_sweep: the earlier stack's directory {aside} holds files written meanwhile; left there",
                  file=sys.stderr)


def _resolved(path, option):
    """`path` made absolute with every symbolic link resolved, its folder
    existing: what the workers are given."""
    path = Path(path)
    if str(path) in ("", "."):
        raise SweepError(f"{option}: expected a directory name, got {str(path)!r}")
    parent = path.parent.resolve()
    if not parent.is_dir():
        raise SweepError(f"{option}: the folder {path.parent} does not exist")
    return (parent / path.name).resolve()


def _same_or_inside(path, folder):
    return path == folder or folder in path.parents


def write_stack(frames, out):
    """Writes `frames` to the stack `out` (see StackTarget), replacing an
    earlier stack there once all of it is written."""
    target = StackTarget(out, "--out")
    target.write(frames)
    target.commit()


def write_volts_stack(path, frames, chunk, seed=0):
    """Writes generated frames as a stack (Zarr when the name ends in .zarr)."""
    write_stack(generated_frames(frames, chunk, seed), path)


def stack_in_memory(path):
    """The whole stack at `path` (of any dtype) in memory, its chunks in order."""
    path = Path(path)
    stack = da.from_zarr(str(path)) if _stack_kind(path) == "zarr" else da.from_npy_stack(str(path))
    return stack.compute(scheduler="synchronous")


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
    try:
        if sys.stderr.isatty():
            progress(futures)
        client.gather(futures)
    except KeyboardInterrupt:
        # The client's waits, stopped, would each report the future they
        # leave: the user asked for that.
        logging.getLogger("asyncio").setLevel(logging.CRITICAL + 1)
        raise
    finally:
        # Nothing of a stopped sweep keeps running on the workers.
        client.cancel(futures)


def _current_client():
    """The distributed Client the current scheduler is, if it is one."""
    if dask.config.get("scheduler", None) != "dask.distributed":
        return None
    from distributed import get_client

    return get_client()


# ---- the sweep ---------------------------------------------------------------


def sweep(frames, out, brightness=100, contrast=100):
    """Computes the grey frames on the current scheduler (the Dask client's
    cluster when one is connected) into the stack `out`."""
    write_stack(grey_frames(frames, brightness, contrast), out)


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


SCHEDULER_ADDRESS = re.compile(r"((tcp|tls|ws|wss)://)?([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?")


def checked_scheduler_address(address):
    """`address` if it has the form [tcp://]host[:port], else SweepError."""
    match = SCHEDULER_ADDRESS.fullmatch(address)
    if not match or (match.group(4) and not 0 < int(match.group(4)[1:]) < 65536):
        raise SweepError(f"--scheduler: expected an address such as tcp://10.0.0.5:8786, got {address!r}")
    return address


def connect(workers=None, scheduler=None):
    """A distributed Client: on the scheduler at `scheduler`, or on a new
    LocalCluster of `workers` worker processes with one thread each."""
    from distributed import Client, LocalCluster

    if scheduler is not None:
        try:
            client = Client(checked_scheduler_address(scheduler), timeout=CONNECT_SECONDS)
        except (OSError, ValueError, TypeError) as e:
            raise SweepError(f"--scheduler: {e}") from None
    else:
        # The worker processes start with Ctrl-C ignored (a new program
        # inherits what its parent ignores): the terminal sends it to every
        # process of the run, and this one stops them.
        handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=":0", silence_logs=logging.CRITICAL)
        finally:
            signal.signal(signal.SIGINT, handler)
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
    # Every path and the scheduler's address are checked before anything is
    # made: a mistake leaves nothing behind.
    if args.scheduler is not None:
        checked_scheduler_address(args.scheduler)
    # An --input that does not exist is a mistake, never a request for
    # synthetic frames: making them takes --make-input.
    input_path = None
    new_input = None
    if args.input is not None:
        input_path = _resolved(args.input, "--input")
        if not input_path.exists():
            raise SweepError(f"--input: {args.input} does not exist (to write synthetic frames there and sweep "
                             f"them, give --make-input {args.input})")
        if args.frames is not None:
            raise SweepError(f"--frames: {args.input} exists, and its frames are swept; --frames applies only "
                             f"to frames being made")
        read_frames(input_path, args.chunk)
    elif args.make_input is not None:
        input_path = _resolved(args.make_input, "--make-input")
        if input_path.exists():
            raise SweepError(f"--make-input: {args.make_input} exists; sweep it with --input {args.make_input}")
        new_input = StackTarget(input_path, "--make-input")
    target = StackTarget(args.out, "--out", keep_clear_of=input_path)

    with scheduler(args.threads, args.workers, args.scheduler):
        frames = generated_frames(args.frames or 64, args.chunk, args.seed)
        if new_input is not None:
            new_input.write(frames)
            new_input.commit()
        try:
            if input_path is not None:
                frames = read_frames(input_path, args.chunk)
            start = time.perf_counter()
            target.write(grey_frames(frames, args.brightness, args.contrast))
            seconds = time.perf_counter() - start
            target.commit()
        except BaseException:
            # The input this run made goes with the failed sweep.
            if new_input is not None:
                shutil.rmtree(new_input.path, ignore_errors=True)
            raise
    print(f"frame_sweep: {frames.shape[0]} grey frames in {args.out} ({frames.shape[0] / seconds:.0f} frames/s)")
    if args.check:
        grey = stack_in_memory(target.path)
        volts = frames.compute(scheduler="synchronous")
        same = np.array_equal(grey, serial_grey(volts, args.brightness, args.contrast))
        print(f"frame_sweep: {'the serial call gives the same bits' if same else 'DIFFERS from the serial call'}")
        return 0 if same else 1
    return 0


def bench(args):
    """Frames per second of each sweep from a stack on disk to a stack on
    disk, .npy and Zarr, beside the same sweep with a trivial map function
    (the data movement alone), and the serial call on frames in memory."""
    work = Path(tempfile.mkdtemp(prefix="frame_sweep."))
    try:
        for kind in ("npy", "zarr"):
            write_volts_stack(work / f"volts.{kind}", args.frames, args.chunk, args.seed)
        rate, reference = _in_memory(work / "volts.npy")
        print(f"zentor.grey_frames, {args.frames} frames in memory, one call, all usable CPUs: {rate:8.0f} frames/s")
        setups = [("Dask's threaded scheduler (the default)", scheduler),
                  ("Dask's synchronous scheduler", lambda: dask.config.set(scheduler="synchronous")),
                  ("LocalCluster of 2 worker processes", lambda: scheduler(workers=2))]
        for name, setup in setups:
            for kind in ("npy", "zarr"):
                with setup():
                    sweep_rate, floor_rate = _sweep_rates(work, kind, args.repeats)
                same = "same bits" if np.array_equal(stack_in_memory(work / f"grey.{kind}"), reference) else \
                    "DIFFERENT BITS"
                print(f"{name}, {kind}, chunks of {args.chunk}: {sweep_rate:8.0f} frames/s, trivial map "
                      f"{floor_rate:8.0f} frames/s ({floor_rate / sweep_rate:.2f}x; {same})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def _in_memory(path):
    """Frames per second of one zentor.grey_frames call over the stack at
    `path` held in memory, and its grey frames."""
    volts = stack_in_memory(path)
    best = min(_timed(lambda: zentor.grey_frames(volts)) for _ in range(3))
    return len(volts) / best, zentor.grey_frames(volts)


def _sweep_rates(work, kind, repeats):
    """Best frames per second of the sweep and of the trivial map over the
    stack of `kind` in `work`, taking turns."""
    frames = read_frames(work / f"volts.{kind}")
    sweep_times, floor_times = [], []
    for _ in range(repeats):
        floor_times.append(_timed(lambda: write_stack(trivial_frames(frames), work / f"floor.{kind}")))
        sweep_times.append(_timed(lambda: sweep(frames, work / f"grey.{kind}")))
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
    r = sub.add_parser("run", help="sweep frames into a stack of grey frames")
    r.add_argument("--out", required=True, help="directory of the grey stack, a Zarr array when its name ends in "
                                                ".zarr, else a .npy stack (a new or empty directory, or one "
                                                "holding an earlier stack, replaced once the sweep has succeeded)")
    given = r.add_mutually_exclusive_group()
    given.add_argument("--input", help="float32 volts to sweep: a .npy stack or Zarr array (a directory), or one .npy "
                                       "file of shape (T, 256, 320) or (256, 320); it must exist")
    given.add_argument("--make-input", metavar="DIR", help="write --frames synthetic frames as a new stack here "
                                                           "(Zarr when the name ends in .zarr), then sweep them; "
                                                           "without --input or --make-input the synthetic frames "
                                                           "are generated where they are computed")
    where = r.add_mutually_exclusive_group()
    where.add_argument("--threads", type=_positive, help="threads of Dask's threaded scheduler (the default "
                                                         "setup; default: the CPUs this process may run on)")
    where.add_argument("--workers", type=_positive, help="run on a LocalCluster of this many worker processes")
    where.add_argument("--scheduler", help="run on the scheduler at this address, e.g. tcp://10.0.0.5:8786")
    r.add_argument("--brightness", type=_percentage, default=100, help="percentage 0..100 (default 100)")
    r.add_argument("--contrast", type=_percentage, default=100, help="percentage 0..100 (default 100)")
    r.add_argument("--check", action="store_true", help="compare with the serial call, bit for bit")
    r.add_argument("--frames", type=_positive, help="synthetic frames to make (default 64): with --make-input or "
                                                    "without --input")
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
        # What the run wrote is removed by then.
        parser.exit(130, f"{parser.prog}: interrupted\n")


if __name__ == "__main__":
    sys.exit(main())
