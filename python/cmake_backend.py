"""The package's build backend: setuptools' own, with cmake and ninja among
the wheel's build requirements only where the machine lacks them.

The extension is built by the project's CMake build (setup.py), which needs
cmake 3.25 or later and prefers ninja. A machine that has them (Debian:
cmake, ninja-build) builds offline with what it has; elsewhere pip fetches
the cmake and ninja distributions into the isolated build environment."""

import re
import shutil
import subprocess

from setuptools import build_meta as _setuptools
from setuptools.build_meta import *  # noqa: F401,F403 (the backend's other hooks)

CMAKE_MINIMUM = (3, 25)


def _cmake_version():
    cmake = shutil.which("cmake")
    if cmake is None:
        return None
    try:
        out = subprocess.run([cmake, "--version"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    match = re.search(r"version (\d+)\.(\d+)", out)
    return (int(match.group(1)), int(match.group(2))) if match else None


def _build_tools():
    tools = []
    version = _cmake_version()
    if version is None or version < CMAKE_MINIMUM:
        tools.append("cmake>=%d.%d" % CMAKE_MINIMUM)
    if shutil.which("ninja") is None:
        tools.append("ninja")
    return tools


def get_requires_for_build_wheel(config_settings=None):
    return _setuptools.get_requires_for_build_wheel(config_settings) + _build_tools()


def get_requires_for_build_editable(config_settings=None):
    return _setuptools.get_requires_for_build_editable(config_settings) + _build_tools()
