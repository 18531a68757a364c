"""Builds the extension zentor._zentor with the project's CMake build (the
target zentor_python, from the same core as the libraries and the FMU) and
installs it with the package's Python files (python/zentor).

The version is the CMake project's version; the numpy range is the one the
extension supports, which depends on the pybind11 it is built with.
Environment:
ZENTOR_CMAKE_ARGS adds arguments to the CMake configuration;
CMAKE_BUILD_PARALLEL_LEVEL sets the build's parallelism."""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent

# pybind11 reads numpy 2's array descriptors from 2.12 on; an extension built
# with an older pybind11 works with numpy 1 only.
PYBIND11_FOR_NUMPY_2 = (2, 12)


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*Zentor\s+VERSION\s+([0-9][0-9.]*)", text)
    if not match:
        raise RuntimeError(f"no project version in {ROOT / 'CMakeLists.txt'}")
    return match.group(1)


def numpy_requirement():
    try:
        import pybind11
        built_with = tuple(int(part) for part in pybind11.__version__.split(".")[:2])
    except (ImportError, ValueError):
        built_with = (0, 0)
    if built_with >= PYBIND11_FOR_NUMPY_2:
        return "numpy>=1.21"
    return "numpy>=1.21,<2"


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        config = "Debug" if self.debug else "Release"
        args = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            f"-DCMAKE_BUILD_TYPE={config}",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DZENTOR_BUILD_PYTHON=ON",
            "-DZENTOR_BUILD_TESTS=OFF",
            "-DZENTOR_BUILD_HOST=OFF",
            "-DZENTOR_WITH_QT=OFF",
            "-DZENTOR_FMU_PLATFORMS=OFF",
        ]
        try:
            import pybind11
            args.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            args += ["-G", "Ninja"]
        args += shlex.split(os.environ.get("ZENTOR_CMAKE_ARGS", ""))
        subprocess.run(args, check=True)
        build = ["cmake", "--build", str(build_dir), "--target", ext.target]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 2)]
        subprocess.run(build, check=True)

        stage = build_dir / "python" / "stage" / "zentor"
        built = sorted(stage.glob("_zentor*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one built extension in {stage}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    install_requires=[numpy_requirement()],
    ext_modules=[CMakeExtension("zentor._zentor", "zentor_python")],
    cmdclass={"build_ext": CMakeBuild},
)
