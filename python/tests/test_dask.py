"""The Dask example (examples/dask/frame_sweep.py): sweeps on Dask's
threaded scheduler (its default) and on a LocalCluster of two worker
processes, from a .npy stack on disk and generated, give the serial call's
bits; its command line refuses each mistake in one line with status 2 and
leaves nothing behind."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import zentor

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "dask"
sys.path.insert(0, str(EXAMPLE))
import frame_sweep  # noqa: E402

FRAMES = 64


def _load_stack(path):
    files = sorted(Path(path).glob("*.npy"), key=lambda p: int(p.stem))
    return np.concatenate([np.load(f) for f in files])


@pytest.fixture(scope="module")
def client():
    c = frame_sweep.connect(workers=2)
    yield c
    frame_sweep.close(c)


def test_two_worker_processes(client):
    pids = client.run(os.getpid)
    assert len(pids) == 2 and len(set(pids.values())) == 2 and os.getpid() not in pids.values()


@pytest.mark.parametrize("chunk", [8, 7])
def test_sweep_from_a_stack_on_disk_gives_the_serial_bits(client, tmp_path, chunk):
    frame_sweep.write_volts_stack(tmp_path / "volts", FRAMES, chunk, seed=3)
    frames = frame_sweep.stacked_frames(tmp_path / "volts")
    assert frames.shape == (FRAMES, 256, 320) and frames.chunks[0][0] == chunk
    frame_sweep.sweep(frames, tmp_path / "grey")
    volts = _load_stack(tmp_path / "volts")
    grey = _load_stack(tmp_path / "grey")
    assert grey.dtype == np.uint8 and grey.shape == (FRAMES, 256, 320)
    np.testing.assert_array_equal(grey, zentor.frame_step(volts).grey)
    # The stack holds the scene the example describes, frame for frame.
    np.testing.assert_array_equal(volts[FRAMES - 5:], frame_sweep.scene(FRAMES - 5, 5, seed=3))


def test_sweep_of_frames_generated_on_the_workers(client, tmp_path):
    frames = frame_sweep.generated_frames(FRAMES, 16, seed=9)
    frame_sweep.sweep(frames, tmp_path / "grey", brightness=60, contrast=40)
    serial = zentor.frame_step(frame_sweep.scene(0, FRAMES, seed=9), 60, 40).grey
    np.testing.assert_array_equal(_load_stack(tmp_path / "grey"), serial)
    # Another split of the same frames gives the same bits.
    np.testing.assert_array_equal(frame_sweep.grey_frames(frame_sweep.generated_frames(FRAMES, 5, seed=9), 60, 40)
                                  .compute(), serial)


@pytest.mark.parametrize("threads", [1, 3])
def test_sweep_on_the_threaded_scheduler(tmp_path, threads):
    serial = zentor.frame_step(frame_sweep.scene(0, 40, seed=4)).grey
    with frame_sweep.scheduler(threads=threads):
        frame_sweep.write_volts_stack(tmp_path / "volts", 40, 6, seed=4)
        frame_sweep.sweep(frame_sweep.stacked_frames(tmp_path / "volts"), tmp_path / "grey")
    np.testing.assert_array_equal(_load_stack(tmp_path / "grey"), serial)


def test_trivial_map_has_the_sweeps_shape(tmp_path):
    frames = frame_sweep.generated_frames(10, 4, seed=1)
    with frame_sweep.scheduler(threads=2):
        frame_sweep.write_stack(frame_sweep.trivial_frames(frames), tmp_path / "floor")
    floor = _load_stack(tmp_path / "floor")
    assert floor.dtype == np.uint8 and floor.shape == (10, 256, 320) and (floor == 1).all()


def test_wrong_frame_shape_is_refused():
    import dask.array as da
    with pytest.raises(ValueError, match=r"frames: expected shape \(T, 256, 320\)"):
        frame_sweep.grey_frames(da.zeros((4, 320, 256), dtype=np.float32))


def _run(tmp_path, *args, timeout=300):
    return subprocess.run([sys.executable, str(EXAMPLE / "frame_sweep.py"), *args], capture_output=True, text=True,
                          timeout=timeout, cwd=tmp_path)


@pytest.mark.parametrize("setup", [[], ["--threads", "2"], ["--workers", "2"]])
def test_command_line_run_with_check(tmp_path, setup):
    done = _run(tmp_path, "run", "--frames", "24", "--chunk", "5", *setup, "--input", "volts", "--out", "grey",
                "--check")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "the serial call gives the same bits" in done.stdout
    assert _load_stack(tmp_path / "grey").shape == (24, 256, 320)


def test_an_earlier_longer_stack_in_out_is_replaced(tmp_path):
    assert _run(tmp_path, "run", "--frames", "30", "--chunk", "4", "--out", "grey").returncode == 0
    assert len(list((tmp_path / "grey").glob("*.npy"))) == 8
    done = _run(tmp_path, "run", "--frames", "9", "--chunk", "4", "--out", "grey", "--check")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "the serial call gives the same bits" in done.stdout
    assert sorted(p.name for p in (tmp_path / "grey").iterdir()) == ["0.npy", "1.npy", "2.npy", "info"]


def _float64_stack(tmp_path):
    import dask.array as da
    da.to_npy_stack(tmp_path / "volts64", da.zeros((4, 256, 320), chunks=(2, 256, 320)))


def _foreign_out(tmp_path):
    (tmp_path / "grey").mkdir()
    (tmp_path / "grey" / "notes.txt").write_text("mine")


def _stack_in_input(tmp_path):
    assert _run(tmp_path, "run", "--frames", "6", "--chunk", "3", "--input", "volts", "--out", "grey").returncode == 0


MISTAKES = [
    ("no workers", None, ["--workers", "0", "--out", "grey"], r"--workers: expected a positive integer, got 0"),
    ("negative workers", None, ["--workers", "-1", "--out", "grey"], r"--workers: expected a positive integer"),
    ("no threads", None, ["--threads", "0", "--out", "grey"], r"--threads: expected a positive integer"),
    ("input under a missing folder", None, ["--input", "missing/volts", "--out", "grey"],
     r"--input: the folder missing does not exist"),
    ("out under a missing folder", None, ["--out", "missing/grey"], r"--out: the folder missing does not exist"),
    ("float64 stack", _float64_stack, ["--input", "volts64", "--out", "grey"],
     r"volts64 holds float64 volts; the frame step takes float32"),
    ("frames beside an existing input", _stack_in_input, ["--frames", "12", "--input", "volts", "--out", "other"],
     r"--frames: volts exists, and its frames are swept"),
    ("out holding other files", _foreign_out, ["--out", "grey"], r"--out: grey holds other files than a \.npy stack"),
    ("unreachable scheduler", None, ["--scheduler", "tcp://127.0.0.1:9", "--out", "grey"],
     r"--scheduler: Timed out trying to connect to tcp://127.0.0.1:9"),
    ("brightness above 100", None, ["--brightness", "101", "--out", "grey"],
     r"--brightness: expected an integer percentage 0\.\.100, got 101"),
]


@pytest.mark.parametrize("name,prepare,args,message", MISTAKES, ids=[m[0] for m in MISTAKES])
def test_command_line_mistakes(tmp_path, name, prepare, args, message):
    import re
    if prepare:
        prepare(tmp_path)
    before = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
    done = _run(tmp_path, "run", *args, timeout=120)
    assert done.returncode == 2, done.stdout + done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and re.search(message, lines[0]) and lines[0].startswith("frame_sweep"), done.stderr
    assert done.stdout == ""
    # Nothing made, nothing removed.
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == before


def test_bench_prints_each_sweep_beside_its_floor(tmp_path):
    done = _run(tmp_path, "bench", "--frames", "8", "--chunk", "4", "--repeats", "1")
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    sweeps = [line for line in lines if "trivial map" in line]
    assert len(sweeps) == 3 and all(line.endswith("same bits)") for line in sweeps), done.stdout
    assert any(line.startswith("zentor.grey_frames, 8 frames in memory") for line in lines)
    assert list(tmp_path.iterdir()) == []


def test_an_interrupted_sweep_leaves_nothing_behind(tmp_path):
    import signal
    import time
    # More frames than a few seconds make anywhere; Ctrl-C once the sweep
    # has begun writing.
    sweep = subprocess.Popen([sys.executable, str(EXAMPLE / "frame_sweep.py"), "run", "--frames", "20000",
                              "--chunk", "8", "--out", "grey"], cwd=tmp_path, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    while not list(tmp_path.glob("grey/*.npy")) and time.monotonic() < deadline and sweep.poll() is None:
        time.sleep(0.05)
    sweep.send_signal(signal.SIGINT)
    out, err = sweep.communicate(timeout=120)
    assert sweep.returncode == 130, out + err
    assert err.splitlines()[-1] == "frame_sweep: interrupted"
    assert list(tmp_path.iterdir()) == []
