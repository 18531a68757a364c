"""The package as a user meets it: its exports, type stubs, docstrings and
version."""

import ast
import inspect
import os
import pydoc
import re
import subprocess
import sys
from pathlib import Path

import pytest

import zentor
from zentor import _zentor

FUNCTIONS = ["frame_step", "grey_frames", "map_voltage_to_ad", "map_to_grey8", "signal_convert", "processor_level"]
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


def _stub_signature(name):
    """The parameters of the stub of `name`: (name, kind, default) each."""
    stub = next(n for n in ast.parse(STUBS.read_text()).body if isinstance(n, ast.FunctionDef) and n.name == name)
    args = stub.args
    positional = args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    params = [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, d) for a, d in zip(positional, defaults)]
    params += [(a.arg, inspect.Parameter.KEYWORD_ONLY, d) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [(n, k, inspect.Parameter.empty if d is None else ast.literal_eval(d)) for n, k, d in params]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_signatures_are_the_stubs(name):
    function = getattr(zentor, name)
    signature = inspect.signature(function)
    assert [(p.name, p.kind, p.default) for p in signature.parameters.values()] == _stub_signature(name)
    # The signature is not repeated in the docstring's text.
    assert not function.__doc__.startswith(name + "(")
    assert "Parameters\n----------" in function.__doc__ or not signature.parameters


@pytest.mark.parametrize("name", FUNCTIONS)
def test_help_shows_a_module_function(name):
    page = pydoc.render_doc(getattr(zentor, name), renderer=pydoc.plaintext)
    assert "PyCapsule" not in page and "method of" not in page
    assert f"{name}{inspect.signature(getattr(zentor, name))}" in page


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


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_pickle_by_name(name):
    # Dask and multiprocessing send functions to their workers by pickling.
    import pickle
    function = getattr(zentor, name)
    assert pickle.loads(pickle.dumps(function)) is function


def _every_level():
    # The list of levels the library is built from, with the portable level first.
    levels = Path(__file__).resolve().parents[2] / "Y16_640X512/Palvex/core/arch/levels.hpp"
    if not levels.exists():
        pytest.skip("no project tree beside the tests")
    return ["scalar"] + re.findall(r"^  LEVEL\(\w+, (\w+), ", levels.read_text(), re.MULTILINE)


def test_processor_level_names_a_level_of_the_list():
    every = _every_level()
    assert every[:2] == ["scalar", "sse41"] and "neon" in every, every
    assert zentor.processor_level() in every


def test_palvex_isa_in_the_environment_chooses_the_level():
    env = dict(os.environ, PALVEX_ISA="scalar")
    done = subprocess.run([sys.executable, "-c", "import zentor; print(zentor.processor_level())"], env=env,
                          capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "scalar"


def test_grey_frames_docstring_gives_the_guides_streamed_figure():
    """The factor grey_frames' docstring gives for a stack streamed from
    memory lies in the range the guide measures."""
    guide = (Path(__file__).resolve().parents[2] / "docs" / "python.md").read_text(encoding="utf-8")
    measured = re.search(r"Streamed, `grey_frames` takes ([0-9.]+)–([0-9.]+)×", guide)
    stated = re.search(r"streamed from\s+memory still takes about ([0-9.]+) times", zentor.grey_frames.__doc__)
    assert measured and stated, "the guide's or the docstring's figure for streamed stacks is gone"
    low, high = float(measured.group(1)), float(measured.group(2))
    assert low - 0.05 <= float(stated.group(1)) <= high + 0.05, (stated.group(0), measured.group(0))
