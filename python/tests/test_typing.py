"""The type stubs as a user's type checker reads them: mypy (Debian's)
accepts the Python guide's examples and calls with numpy scalars, and
rejects wrong calls, each on its own line."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import zentor

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "python.md"

# Right calls beyond the guide's: numpy scalars wherever a number is taken.
RIGHT = """
import numpy as np
import zentor

volts = np.zeros((2, 256, 320), np.float32)
grey = zentor.grey_frames(volts, np.int64(80), np.uint8(100), out=np.empty((2, 256, 320), np.uint8),
                          threads=np.int32(2))
codes = zentor.map_voltage_to_ad(volts, np.float32(3.33), factor=np.float64(16383.0), out=None)
codes = zentor.map_voltage_to_ad(volts, np.int16(3))
zentor.map_to_grey8(codes, np.int8(5), out=np.empty(codes.shape, np.uint8))
result = zentor.signal_convert(np.float16(1e-3), np.int64(1), threads=None)
count: np.ndarray = result.count
frames: zentor.FrameResult = zentor.frame_step(volts, out=(grey, codes, volts.copy()))
"""

# Wrong calls, one per line after the first three.
WRONG = """
import numpy as np
import zentor
volts = np.zeros((2, 256, 320), np.float32)
zentor.frame_step(volts, threads="2")
zentor.grey_frames(volts, 100, 100, None)
zentor.signal_convert(volts, "0.01")
zentor.map_to_grey8(zentor.map_voltage_to_ad(volts, 3.33), 1.5)
zentor.frame_step(volts, out=np.empty((2, 256, 320), np.uint8))
zentor.grey_frames(volts, out=(np.empty((2, 256, 320), np.uint8),))
zentor.map_voltage_to_ad(volts, "3.33")
zentor.map_voltage_to_ad(volts, 3.33, out=[0, 1])
zentor.grey_frames(volts, brightness=None)
grey: int = zentor.grey_frames(volts)
"""


def _guide_examples():
    if not GUIDE.exists():
        pytest.skip("no Python guide beside the tests")
    text = GUIDE.read_text(encoding="utf-8")
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(blocks) >= 3, "the Python guide lost its examples"
    return blocks


def _mypy(tmp_path, sources):
    """mypy's error lines for the files {name: source}."""
    for name, source in sources.items():
        (tmp_path / name).write_text(source)
    package = Path(zentor.__file__).resolve().parent.parent
    env = dict(os.environ, MYPYPATH=str(package))
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
                           *sources], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert "No module named mypy" not in done.stderr, "mypy is not installed (scripts/setup.sh installs it)"
    return done.returncode, done.stdout.splitlines()


def test_mypy_accepts_the_guide_and_numpy_scalars_and_rejects_each_wrong_call(tmp_path):
    sources = {f"readme_{i}.py": block for i, block in enumerate(_guide_examples())}
    sources["right.py"] = RIGHT
    sources["wrong.py"] = WRONG
    _, lines = _mypy(tmp_path, sources)
    errors = [line for line in lines if ": error:" in line]
    assert not [e for e in errors if not e.startswith("wrong.py:")], lines
    wrong_lines = {int(e.split(":")[1]) for e in errors}
    expected = set(range(5, len(WRONG.splitlines()) + 1))
    assert wrong_lines == expected, lines
