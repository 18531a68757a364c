"""Shared fixtures: the model plug-in and libPalvex of the build under test,
loaded with ctypes, and the table of voltage frames.

The libraries are named by the environment (ctest sets both):
ZENTOR_PLUGIN (libZentor) and PALVEX_LIBRARY (libPalvex). Without them the
tests that need them are skipped, unless ZENTOR_REQUIRE_LIBRARIES is set.
"""

import ctypes
import os
import signal
import threading
import time

import numpy as np
import pytest

SAMPLES = 256 * 320


def _check_package_under_test():
    """The package under test is the copy ZENTOR_PACKAGE_DIR names (the build
    tree's stage, a virtual environment, the system's), never another one
    that comes earlier on sys.path."""
    expected = os.environ.get("ZENTOR_PACKAGE_DIR")
    if not expected:
        return
    import zentor

    where = os.path.realpath(zentor.__file__)
    if not where.startswith(os.path.realpath(expected) + os.sep):
        raise RuntimeError(f"zentor is imported from {where}, not from ZENTOR_PACKAGE_DIR={expected}")


_check_package_under_test()


def _library(variable):
    path = os.environ.get(variable)
    if not path:
        message = f"{variable} does not name the library to compare with"
        if os.environ.get("ZENTOR_REQUIRE_LIBRARIES"):
            pytest.fail(message)
        pytest.skip(message)
    # RTLD_LOCAL: the plug-in and libPalvex export the same routine names;
    # each handle reaches its own library's copy.
    return ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)


class Plugin:
    """libZentor driven through its hooks, as a host does: init once; per
    frame inputValues, run, outputPicture; terminate_01 at the end. The AD
    and scaled buffers are read through the exported state variables."""

    def __init__(self, lib):
        self.lib = lib
        # bool init(InitParam): InitParam is a packed 12-byte record whose
        # pointer sits at offset 4, so the x86-64 System V convention passes it
        # in memory, on the stack, and uses no register. ctypes cannot describe
        # such a record; six integer arguments that fill the six argument
        # registers followed by the record's bytes as two stack words give the
        # same call. The model reads neither field (id 0, dir null here).
        lib.init.argtypes = [ctypes.c_int64] * 6 + [ctypes.c_uint64, ctypes.c_uint64]
        lib.init.restype = ctypes.c_bool
        lib.inputValues.argtypes = [ctypes.c_void_p, ctypes.c_int32]
        lib.inputValues.restype = None
        lib.run.argtypes = []
        lib.run.restype = ctypes.c_int32
        lib.outputPicture.argtypes = [ctypes.c_char_p, ctypes.c_int32]
        lib.outputPicture.restype = None
        lib.terminate_01.argtypes = []
        lib.terminate_01.restype = ctypes.c_bool
        lib.Map16BitToGrey8.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                                        ctypes.c_int32, ctypes.c_int32]
        lib.Map16BitToGrey8.restype = None
        lib.MapVotageToAD.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_float, ctypes.c_int32]
        lib.MapVotageToAD.restype = None
        assert lib.init(0, 0, 0, 0, 0, 0, 0, 0), "init failed"

    def _buffer(self, name, ctype):
        address = ctypes.c_void_p.in_dll(self.lib, name).value
        assert address, f"{name} is null"
        return np.ctypeslib.as_array((ctype * SAMPLES).from_address(address)).copy()

    def step(self, frame):
        """(grey, ad, scaled) of one (256, 320) float32 frame, flat."""
        data = np.ascontiguousarray(frame, dtype=np.float32)
        assert data.size == SAMPLES
        self.lib.inputValues(data.ctypes.data, data.nbytes)
        assert self.lib.run() == 0
        grey = ctypes.create_string_buffer(SAMPLES)
        self.lib.outputPicture(grey, SAMPLES)
        return (np.frombuffer(grey.raw, dtype=np.uint8),
                self._buffer("g_pY16Data", ctypes.c_uint16),
                self._buffer("g_pConvertData", ctypes.c_float))

    def grey8(self, codes, brightness, contrast):
        """The plug-in's own Map16BitToGrey8."""
        codes = np.ascontiguousarray(codes, dtype=np.uint16)
        out = np.zeros(codes.size, dtype=np.uint8)
        self.lib.Map16BitToGrey8(out.ctypes.data, codes.ctypes.data, codes.size, brightness, contrast)
        return out


@pytest.fixture(scope="session")
def plugin():
    model = Plugin(_library("ZENTOR_PLUGIN"))
    yield model
    assert model.lib.terminate_01()


class Palvex:
    """libPalvex's three routines."""

    def __init__(self, lib):
        self.lib = lib
        f32p = ctypes.POINTER(ctypes.c_float)
        lib.SignalConvert.argtypes = [ctypes.c_float, ctypes.c_float, f32p, f32p, f32p]
        lib.SignalConvert.restype = None
        lib.MapVotageToAD.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_float, ctypes.c_int32]
        lib.MapVotageToAD.restype = None
        lib.Map16BitToGrey8.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                                        ctypes.c_int32, ctypes.c_int32]
        lib.Map16BitToGrey8.restype = None

    def map_ad(self, volts, full_scale):
        volts = np.ascontiguousarray(volts, dtype=np.float32).ravel()
        out = np.zeros(volts.size, dtype=np.uint16)
        # ctypes rounds the Python float to single precision, as the routine's
        # parameter does.
        self.lib.MapVotageToAD(out.ctypes.data, volts.ctypes.data, full_scale, volts.size)
        return out

    def grey8(self, codes, brightness, contrast):
        codes = np.ascontiguousarray(codes, dtype=np.uint16).ravel()
        out = np.zeros(codes.size, dtype=np.uint8)
        self.lib.Map16BitToGrey8(out.ctypes.data, codes.ctypes.data, codes.size, brightness, contrast)
        return out

    def signal(self, power, tint):
        count, volts, eta = ctypes.c_float(), ctypes.c_float(), ctypes.c_float()
        self.lib.SignalConvert(power, tint, ctypes.byref(count), ctypes.byref(volts), ctypes.byref(eta))
        return np.float32(count.value), np.float32(volts.value), np.float32(eta.value)


@pytest.fixture(scope="session")
def palvex():
    return Palvex(_library("PALVEX_LIBRARY"))


def bits_of(a):
    """The IEEE bit patterns of a float32 array (NaN payloads and signed zeros
    compared too)."""
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


def frame_table():
    """Named (256, 320) float32 frames covering every class of sample."""
    rng = np.random.default_rng(20261212)
    shape = (256, 320)
    rows = np.linspace(0.8, 2.9, 256, dtype=np.float64)[:, None]
    natural = (rows + rng.normal(0.0, 0.01, shape)).astype(np.float32)
    narrow = (1.5 + rng.uniform(0.0, 0.0027, shape)).astype(np.float32)
    half_nan = natural.copy()
    half_nan[rng.random(shape) < 0.5] = np.nan
    # The limits and their neighbours, signed zeros, NaN and infinities.
    three_three = np.float32(3.3)
    specials = np.array([np.inf, -np.inf, np.nan, -np.nan, -0.0, 0.0, three_three,
                         np.nextafter(three_three, np.float32(4)), np.nextafter(three_three, np.float32(0)),
                         -1.0, 1e-45, -1e-45, 3.33, 16383.0], dtype=np.float32)
    infinite = natural.copy()
    infinite.flat[::3] = np.inf
    infinite.flat[1::3] = -np.inf
    subnormal = (rng.integers(1, 1 << 23, shape, dtype=np.uint32)
                 | (rng.integers(0, 2, shape, dtype=np.uint32) << 31)).view(np.float32)
    arbitrary = rng.integers(0, 1 << 32, shape, dtype=np.uint64).astype(np.uint32).view(np.float32)
    return {
        "natural": natural,
        "narrow": narrow,
        "zero": np.zeros(shape, np.float32),
        "underexposed": rng.uniform(-1.0, 0.2, shape).astype(np.float32),
        "saturated": rng.uniform(3.2, 5.0, shape).astype(np.float32),
        "uniform": rng.uniform(-0.5, 4.0, shape).astype(np.float32),
        "half_nan": half_nan,
        "infinite": infinite,
        "specials": np.resize(specials, shape).astype(np.float32),
        "subnormal": subnormal,
        "arbitrary": arbitrary,
    }


class Interrupted(Exception):
    pass


def interrupted_by_signals(call):
    """Runs call() while signals arrive every millisecond, their handler
    raising once; returns whether the call was interrupted (gave no result)."""
    # Armed right before the call (no signal is handled between the store
    # and the call), disarmed by its first raise.
    armed = [False]
    done = threading.Event()

    def handler(signum, frame):
        if armed[0]:
            armed[0] = False
            raise Interrupted

    def send():
        while not done.wait(0.001):
            signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)

    previous = signal.signal(signal.SIGUSR1, handler)
    sender = threading.Thread(target=send)
    result = None
    try:
        sender.start()
        try:
            armed[0] = True
            result = call()
        except Interrupted:
            pass
    finally:
        armed[0] = False
        done.set()
        sender.join()
        signal.signal(signal.SIGUSR1, previous)
    return result is None


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start
