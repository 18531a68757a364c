"""The package as a user meets it: its exports, type stubs, docstrings and
version."""

import ast
import re
import subprocess
from pathlib import Path

import pytest

import zentor
from zentor import _zentor

FUNCTIONS = ["frame_step", "map_voltage_to_ad", "map_to_grey8", "signal_convert"]
STUBS = Path(_zentor.__file__).with_name("_zentor.pyi")


def test_extension_exports_only_its_entry_point():
    out = subprocess.run(["nm", "-D", "--defined-only", _zentor.__file__], capture_output=True, text=True,
                         check=True).stdout
    names = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
    assert names == ["PyInit__zentor"]


def _stub_names():
    tree = ast.parse(STUBS.read_text())
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
    return {n for n in names if not n.startswith("_") or n == "__version__"}


def test_stubs_describe_exactly_the_public_names():
    public = {n for n in dir(_zentor) if not n.startswith("_") or n == "__version__"}
    assert _stub_names() == public
    assert set(zentor.__all__) == public
    assert (STUBS.parent / "py.typed").exists()


@pytest.mark.parametrize("name", FUNCTIONS)
def test_docstrings_start_with_the_signature(name):
    doc = getattr(zentor, name).__doc__
    assert doc.startswith(name + "(")
    stub = next(n for n in ast.parse(STUBS.read_text()).body if isinstance(n, ast.FunctionDef) and n.name == name)
    params = [a.arg for a in stub.args.args]
    assert re.match(rf"{name}\({', '.join(params)}[,)=]", doc.replace("=100", "").replace("=65536.0", "")), doc


def test_result_types():
    assert zentor.FrameResult._fields == ("grey", "ad", "scaled")
    assert zentor.SignalResult._fields == ("count", "volts", "eta")
    assert zentor.FrameResult.__module__ == "zentor"


def test_version_is_the_projects():
    root = Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    if not root.exists():
        pytest.skip("no project tree beside the tests")
    version = re.search(r"project\(\s*Zentor\s+VERSION\s+([0-9.]+)", root.read_text()).group(1)
    assert zentor.__version__ == version
