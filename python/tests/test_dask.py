"""The Dask example (examples/dask/frame_sweep.py): sweeps on Dask's
threaded scheduler (its default), on a LocalCluster of two worker processes
and on a cluster started as docs/python.md says, from a .npy stack or a Zarr
array on disk and generated, give the serial call's bits; its command line
refuses each mistake in one line with status 2, leaves nothing behind, and
never removes or overwrites what it did not write."""

import os
import re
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
    path = Path(path)
    if (path / ".zarray").exists():
        import zarr
        return zarr.open_array(str(path), mode="r")[...]
    files = sorted(path.glob("*.npy"), key=lambda p: int(p.stem))
    return np.concatenate([np.load(f) for f in files])


def _contents(folder):
    """Every file under `folder` (hidden ones too) with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(Path(folder).rglob("*")) if p.is_file()}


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
    frames = frame_sweep.read_frames(tmp_path / "volts")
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
        frame_sweep.sweep(frame_sweep.read_frames(tmp_path / "volts"), tmp_path / "grey")
    np.testing.assert_array_equal(_load_stack(tmp_path / "grey"), serial)


@pytest.mark.parametrize("setup", ["threads", "workers"])
def test_sweep_of_a_zarr_array_gives_the_serial_bits(client, tmp_path, setup):
    import zarr
    volts = frame_sweep.scene(0, 30, seed=6)
    # A Zarr array as a user keeps it: chunks of 4 frames, compressed.
    zarr.save_array(str(tmp_path / "volts.zarr"), volts, chunks=(4, 256, 320))
    frames = frame_sweep.read_frames(tmp_path / "volts.zarr")
    assert frames.chunks[0][0] == 4
    if setup == "threads":
        with frame_sweep.scheduler(threads=2):
            frame_sweep.sweep(frames, tmp_path / "grey.zarr", brightness=70)
    else:
        frame_sweep.sweep(frames, tmp_path / "grey.zarr", brightness=70)
    grey = zarr.open_array(str(tmp_path / "grey.zarr"), mode="r")
    assert grey.dtype == np.uint8 and grey.shape == (30, 256, 320)
    np.testing.assert_array_equal(grey[...], zentor.frame_step(volts, 70).grey)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["grey.zarr", "volts.zarr"]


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
    done = _run(tmp_path, "run", "--frames", "24", "--chunk", "5", *setup, "--make-input", "volts", "--out", "grey",
                "--check")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "the serial call gives the same bits" in done.stdout
    assert _load_stack(tmp_path / "grey").shape == (24, 256, 320)


@pytest.mark.parametrize("shape,chunk", [((7, 256, 320), "3"), ((256, 320), "64")])
def test_one_npy_file_is_swept_as_its_frames(tmp_path, shape, chunk):
    volts = np.random.default_rng(3).uniform(0.0, 0.004, shape).astype(np.float32)
    np.save(tmp_path / "volts.npy", volts)
    done = _run(tmp_path, "run", "--chunk", chunk, "--input", "volts.npy", "--out", "grey", "--check")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "the serial call gives the same bits" in done.stdout
    frames = volts.reshape((-1, 256, 320))
    assert np.array_equal(_load_stack(tmp_path / "grey"), zentor.grey_frames(frames))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["grey", "volts.npy"]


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
    assert _run(tmp_path, "run", "--frames", "6", "--chunk", "3", "--make-input", "volts", "--out", "grey").returncode == 0


def _stack_and_link(tmp_path):
    _stack_in_input(tmp_path)
    (tmp_path / "link").symlink_to("volts")


def _stack_in_a_folder(tmp_path):
    (tmp_path / "data").mkdir()
    assert _run(tmp_path, "run", "--frames", "3", "--make-input", "data/volts", "--out", "grey").returncode == 0


def _float64_files_under_float32_info(tmp_path):
    _stack_in_input(tmp_path)
    np.save(tmp_path / "volts" / "1.npy", np.zeros((3, 256, 320)))


def _float64_npy_file(tmp_path):
    np.save(tmp_path / "volts64.npy", np.zeros((2, 256, 320)))


def _small_frames_npy_file(tmp_path):
    np.save(tmp_path / "small.npy", np.zeros((2, 4, 4), np.float32))


def _text_file(tmp_path):
    (tmp_path / "notes.txt").write_text("volts")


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
    ("out holding other files", _foreign_out, ["--out", "grey"], r"--out: \S+/grey holds other files than a \.npy stack \(notes\.txt\)"),
    ("unreachable scheduler", None, ["--scheduler", "tcp://127.0.0.1:9", "--out", "grey"],
     r"--scheduler: Timed out trying to connect to tcp://127.0.0.1:9"),
    ("malformed scheduler", None, ["--scheduler", "tcp:/127.0.0.1:8786", "--out", "grey"],
     r"--scheduler: expected an address such as tcp://10\.0\.0\.5:8786, got 'tcp:/127\.0\.0\.1:8786'"),
    ("empty scheduler", None, ["--scheduler", "", "--out", "grey"], r"--scheduler: expected an address"),
    ("port beyond the range", None, ["--scheduler", "tcp://127.0.0.1:99999", "--out", "grey"],
     r"--scheduler: expected an address"),
    ("out naming the input", _stack_in_input, ["--input", "volts", "--out", "volts"],
     r"--out: \S+/volts is the input stack"),
    ("out naming the input through a link", _stack_and_link, ["--input", "volts", "--out", "link"],
     r"--out: \S+/volts is the input stack"),
    ("out inside the input", _stack_in_input, ["--input", "volts", "--out", "volts/grey"],
     r"--out: \S+/volts/grey is the input stack \S+/volts or inside it"),
    ("out holding the input", _stack_in_a_folder, ["--input", "data/volts", "--out", "data"],
     r"--out: \S+/data holds the input stack \S+/data/volts"),
    ("input to make, out under a missing folder", None, ["--frames", "6", "--make-input", "volts", "--out", "missing/grey"],
     r"--out: the folder missing does not exist"),
    ("float64 chunk files under a float32 info", _float64_files_under_float32_info, ["--input", "volts", "--out", "g"],
     r"volts/1\.npy holds float64 of shape \(3, 256, 320\); the stack's info says float32"),
    ("brightness above 100", None, ["--brightness", "101", "--out", "grey"],
     r"--brightness: expected an integer percentage 0\.\.100, got 101"),
    # A mistyped input is refused, and no synthetic stack appears in its place.
    ("missing input", None, ["--input", "my_real_data_typo", "--out", "grey"],
     r"--input: my_real_data_typo does not exist \(to write synthetic frames there and sweep them, give "
     r"--make-input my_real_data_typo\)"),
    ("input to make that exists", _stack_in_input, ["--make-input", "volts", "--out", "other"],
     r"--make-input: volts exists; sweep it with --input volts"),
    ("input and input to make", None, ["--input", "a", "--make-input", "b", "--out", "grey"],
     r"--make-input: not allowed with argument --input"),
    ("float64 .npy file", _float64_npy_file, ["--input", "volts64.npy", "--out", "grey"],
     r"volts64\.npy holds float64 volts; the frame step takes float32"),
    ("npy file of other frames", _small_frames_npy_file, ["--input", "small.npy", "--out", "grey"],
     r"small\.npy holds an array of shape \(2, 4, 4\); expected frames of shape \(T, 256, 320\)"),
    ("another file", _text_file, ["--input", "notes.txt", "--out", "grey"],
     r"notes\.txt is a file but no \.npy file"),
]


@pytest.mark.parametrize("name,prepare,args,message", MISTAKES, ids=[m[0] for m in MISTAKES])
def test_command_line_mistakes(tmp_path, name, prepare, args, message):
    import re
    if prepare:
        prepare(tmp_path)
    before = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
    contents = _contents(tmp_path)
    done = _run(tmp_path, "run", *args, timeout=120)
    assert done.returncode == 2, done.stdout + done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and re.search(message, lines[0]) and lines[0].startswith("frame_sweep"), done.stderr
    assert done.stdout == ""
    # Nothing made, nothing removed, nothing changed.
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == before
    assert _contents(tmp_path) == contents


def test_bench_prints_each_sweep_beside_its_floor(tmp_path):
    done = _run(tmp_path, "bench", "--frames", "8", "--chunk", "4", "--repeats", "1")
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    sweeps = [line for line in lines if "trivial map" in line]
    assert len(sweeps) == 6 and all(line.endswith("same bits)") for line in sweeps), done.stdout
    assert sum(", zarr, " in line for line in sweeps) == 3
    assert any(line.startswith("zentor.grey_frames, 8 frames in memory") for line in lines)
    assert list(tmp_path.iterdir()) == []


def _written_since(folder, start):
    return any(p.stat().st_mtime >= start for p in Path(folder).rglob("*.npy"))


@pytest.mark.parametrize("setup", [[], ["--workers", "2"]], ids=["threads", "workers"])
def test_an_interrupted_rerun_leaves_the_earlier_stack_and_nothing_else(tmp_path, setup):
    import signal
    import time
    assert _run(tmp_path, "run", "--frames", "6", "--chunk", "3", "--out", "grey").returncode == 0
    earlier = _contents(tmp_path)
    # More frames than a few seconds make anywhere; Ctrl-C from the
    # terminal (to every process of the run) once the sweep has begun
    # writing.
    start = time.time()
    sweep = subprocess.Popen([sys.executable, str(EXAMPLE / "frame_sweep.py"), "run", "--frames", "20000",
                              "--chunk", "8", *setup, "--out", "grey"], cwd=tmp_path, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + 120
    while not _written_since(tmp_path, start) and time.monotonic() < deadline and sweep.poll() is None:
        time.sleep(0.05)
    os.killpg(sweep.pid, signal.SIGINT)
    out, err = sweep.communicate(timeout=120)
    assert sweep.returncode == 130, out + err
    assert err == "frame_sweep: interrupted\n" and out == ""
    assert _contents(tmp_path) == earlier


def _guide_cluster_commands():
    """The shell lines of docs/python.md that start a scheduler and a worker."""
    guide = (Path(__file__).resolve().parents[2] / "docs" / "python.md").read_text()
    lines = [line.split("#")[0].strip() for line in guide.splitlines()]
    return [line for line in lines if line.startswith(".venv/bin/python -m distributed.cli.")]


def _wait_for_port(port):
    import socket
    import time
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.1)


def test_the_guides_cluster_commands_run_a_sweep_with_relative_paths(tmp_path):
    # The guide's scheduler and worker, on this interpreter, the worker in a
    # folder of its own; the sweep from another, with relative paths: the
    # chunks land in the client's folder, for the worker resolves nothing.
    import shlex
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    commands = _guide_cluster_commands()
    assert [c.split()[2] for c in commands] == ["distributed.cli.dask_scheduler", "distributed.cli.dask_worker"]
    address = f"127.0.0.1:{port}"
    (tmp_path / "worker").mkdir()
    (tmp_path / "client").mkdir()
    started = []
    try:
        for command, cwd in zip(commands, ("worker", "worker")):
            argv = [sys.executable] + shlex.split(command.replace("scheduler-host:8786", address)
                                                  .replace("--port 8786", f"--port {port}"))[1:]
            argv += ["--no-dashboard", "--host", "127.0.0.1"] if "dask_scheduler" in command else []
            started.append(subprocess.Popen(argv, cwd=tmp_path / cwd, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            if "dask_scheduler" in command:
                _wait_for_port(port)
        done = _run(tmp_path / "client", "run", "--scheduler", f"tcp://{address}", "--frames", "12", "--chunk", "4",
                    "--make-input", "volts", "--out", "grey", "--check", timeout=240)
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait(timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "the serial call gives the same bits" in done.stdout
    assert sorted(p.name for p in (tmp_path / "client" / "grey").iterdir()) == ["0.npy", "1.npy", "2.npy", "info"]
    assert not any(p.suffix == ".npy" for p in (tmp_path / "worker").rglob("*"))


def test_every_example_of_the_guide_runs_as_written(tmp_path):
    """docs/python.md top to bottom in one directory: each Python example as
    a script, then each frame_sweep.py command line of its sweep block, with
    this interpreter for .venv/bin/python (the bench and the cluster have
    tests of their own)."""
    guide = (Path(__file__).resolve().parents[2] / "docs" / "python.md").read_text()
    examples = re.findall(r"```python\n(.*?)```", guide, re.S)
    assert len(examples) >= 3, "the Python guide lost its examples"
    for i, source in enumerate(examples):
        (tmp_path / f"example_{i}.py").write_text(source)
        done = subprocess.run([sys.executable, f"example_{i}.py"], cwd=tmp_path, capture_output=True, text=True,
                              timeout=600)
        assert done.returncode == 0, f"example {i}:\n{source}\n{done.stderr}"
    sweeps = [line.split("#")[0].split() for line in guide.splitlines()
              if line.startswith(".venv/bin/python examples/dask/frame_sweep.py run ")
              and "--scheduler" not in line]
    assert len(sweeps) >= 3, "the Python guide lost its frame_sweep.py command lines"
    for argv in sweeps:
        done = _run(tmp_path, *argv[2:], timeout=600)
        assert done.returncode == 0, f"{' '.join(argv)}:\n{done.stdout}{done.stderr}"
    assert "the serial call gives the same bits" in _run(tmp_path, "run", "--input", "volts.npy", "--out", "grey",
                                                         "--check").stdout
