"""The Dask example (examples/dask/frame_sweep.py): 64 frames over a
LocalCluster of two worker processes, from a .npy stack on disk and generated
on the workers, give the serial call's bits."""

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


def test_wrong_frame_shape_is_refused():
    import dask.array as da
    with pytest.raises(ValueError, match=r"frames: expected shape \(T, 256, 320\)"):
        frame_sweep.grey_frames(da.zeros((4, 320, 256), dtype=np.float32))


def test_command_line_run_with_check(tmp_path):
    done = subprocess.run([sys.executable, str(EXAMPLE / "frame_sweep.py"), "run", "--frames", "24", "--chunk", "5",
                           "--workers", "2", "--input", str(tmp_path / "volts"), "--out", str(tmp_path / "grey"),
                           "--check"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "the serial call gives the same bits" in done.stdout
    assert _load_stack(tmp_path / "grey").shape == (24, 256, 320)
