"""frame_step against the model plug-in driven through its hooks, frame by
frame and on stacks, and the grey mapping's percentages against the
plug-in's own Map16BitToGrey8."""

import ctypes
import platform
import threading
import time

import numpy as np
import pytest

import zentor
from conftest import bits_of, frame_table, interrupted_by_signals, timed

FRAMES = frame_table()


@pytest.mark.parametrize("name", sorted(FRAMES))
def test_single_frame_matches_plugin(plugin, name):
    volts = FRAMES[name]
    grey, ad, scaled = plugin.step(volts)
    result = zentor.frame_step(volts)
    assert isinstance(result, zentor.FrameResult)
    assert result.grey.shape == result.ad.shape == result.scaled.shape == (256, 320)
    assert (result.grey.dtype, result.ad.dtype, result.scaled.dtype) == (np.uint8, np.uint16, np.float32)
    np.testing.assert_array_equal(result.grey.ravel(), grey)
    np.testing.assert_array_equal(result.ad.ravel(), ad)
    np.testing.assert_array_equal(bits_of(result.scaled).ravel(), bits_of(scaled))


def test_stack_matches_plugin_frame_by_frame(plugin):
    names = sorted(FRAMES)
    stack = np.stack([FRAMES[n] for n in names])
    result = zentor.frame_step(stack)
    assert result.grey.shape == stack.shape
    for i, name in enumerate(names):
        grey, ad, scaled = plugin.step(stack[i])
        np.testing.assert_array_equal(result.grey[i].ravel(), grey, err_msg=name)
        np.testing.assert_array_equal(result.ad[i].ravel(), ad, err_msg=name)
        np.testing.assert_array_equal(bits_of(result.scaled[i]).ravel(), bits_of(scaled), err_msg=name)


def _same(a, b):
    np.testing.assert_array_equal(a.grey, b.grey)
    np.testing.assert_array_equal(a.ad, b.ad)
    np.testing.assert_array_equal(bits_of(a.scaled), bits_of(b.scaled))


@pytest.mark.parametrize("layout", ["every_other_frame", "fortran_order", "big_endian", "read_only",
                                    "reversed_columns", "unaligned"])
def test_any_layout_gives_the_same_bits(layout):
    stack = np.stack([FRAMES[n] for n in sorted(FRAMES)])
    if layout == "every_other_frame":
        wide = np.repeat(stack, 2, axis=0)
        wide[1::2] = 0.0
        view = wide[::2]
    elif layout == "fortran_order":
        view = np.asfortranarray(stack)
    elif layout == "big_endian":
        view = stack.astype(">f4")
    elif layout == "read_only":
        view = stack.copy()
        view.flags.writeable = False
    elif layout == "reversed_columns":
        view = stack[:, :, ::-1]
    else:
        view = np.empty(stack.nbytes + 1, dtype=np.uint8)[1:].view(np.float32).reshape(stack.shape)
        view[...] = stack
        assert not view.flags.aligned
    before = np.array(view, dtype=np.float32, order="C")  # native, C-ordered copy
    _same(zentor.frame_step(view), zentor.frame_step(before))
    # The input is never written.
    np.testing.assert_array_equal(bits_of(view), bits_of(before))


def test_results_are_new_arrays():
    volts = FRAMES["natural"]
    first = zentor.frame_step(volts)
    second = zentor.frame_step(volts)
    for a, b in zip(first, second):
        assert a.flags.owndata and a.flags.writeable and a.flags.c_contiguous
        assert not np.shares_memory(a, b) and not np.shares_memory(a, volts)


@pytest.mark.parametrize("brightness,contrast", [(100, 100), (0, 100), (50, 100), (100, 0), (33, 77),
                                                 (0, 0), (1, 100), (100, 1)])
def test_percentages_match_the_plugins_grey_mapping(plugin, brightness, contrast):
    for name in ("natural", "narrow", "arbitrary", "half_nan"):
        volts = FRAMES[name]
        _, ad, scaled = plugin.step(volts)
        result = zentor.frame_step(volts, brightness=brightness, contrast=contrast)
        np.testing.assert_array_equal(result.ad.ravel(), ad)
        np.testing.assert_array_equal(bits_of(result.scaled).ravel(), bits_of(scaled))
        np.testing.assert_array_equal(result.grey.ravel(), plugin.grey8(ad, brightness, contrast),
                                      err_msg=name)


def test_hand_worked_frame():
    # Every sample at the upper limit 3.3f: scaled 16383.0 exactly; the AD
    # code is the low 16 bits of trunc((16383 / 3.33f) * 16383) in single
    # precision; one code everywhere gives grey 128 at 100/100.
    volts = np.full((256, 320), 3.3, dtype=np.float32)
    code = int(np.trunc(np.float32(np.float32(16383.0) / np.float32(3.33)) * np.float32(16383.0))) % 65536
    result = zentor.frame_step(volts)
    assert np.all(result.scaled == np.float32(16383.0))
    assert np.all(result.ad == code)
    assert np.all(result.grey == 128)
    # Negative samples and -0.0: 0.0 of the sign the sample's rule gives
    # (below zero -> +0.0; -0.0 passes), code 0.
    volts[0, 0], volts[0, 1], volts[0, 2] = -5.0, -0.0, np.nan
    result = zentor.frame_step(volts)
    assert bits_of(result.scaled)[0, 0] == 0x00000000
    assert bits_of(result.scaled)[0, 1] == 0x80000000
    assert np.isnan(result.scaled[0, 2])
    assert result.ad[0, 0] == result.ad[0, 1] == result.ad[0, 2] == 0


def test_frame_of_scaled_values_against_plain_numpy():
    # The limit and scaling in double, rounded to single, then the AD code in
    # single precision, written out with numpy, for ordinary voltages.
    rng = np.random.default_rng(7)
    volts = rng.uniform(-0.5, 4.0, (4, 256, 320)).astype(np.float32)
    limited = np.where(volts < np.float32(0.0), np.float32(0.0), volts)
    limited = np.where(limited.astype(np.float64) > 3.3, np.float32(3.3), limited)
    scaled = ((limited.astype(np.float64) / 3.3) * 16383.0).astype(np.float32)
    product = (scaled / np.float32(3.33)) * np.float32(16383.0)
    codes = (np.trunc(product).astype(np.int64) % 65536).astype(np.uint16)
    result = zentor.frame_step(volts)
    np.testing.assert_array_equal(bits_of(result.scaled), bits_of(scaled))
    np.testing.assert_array_equal(result.ad, codes)


def test_gil_is_released_while_frames_are_computed():
    # One thread computes stacks while this one keeps stamping the time in
    # Python. Held, the GIL would let no stamp fall into the second half of a
    # call (the call is nearly all of its window); released, stamps fall
    # there whenever the operating system gives this thread a core, which on
    # a loaded machine may be only now and then: one call of five suffices.
    stack = np.resize(FRAMES["natural"], (400, 256, 320))
    windows = []
    done = threading.Event()

    def work():
        for _ in range(5):
            start = time.perf_counter()
            zentor.frame_step(stack)
            windows.append((start, time.perf_counter()))
        done.set()

    stamps = []
    worker = threading.Thread(target=work)
    worker.start()
    while not done.is_set():
        stamps.append(time.perf_counter())
    worker.join()
    stamps = np.array(stamps)
    late = [np.count_nonzero((stamps > (start + end) / 2) & (stamps < end)) for start, end in windows]
    assert max(late) > 0, (windows, late)


def test_a_long_stack_stops_at_a_signal():
    # A stack of frames (about 0.3 s of work, from 64 to 2,048 frames: at
    # least some 25 ms at the quickest, where the call looks at signals every
    # 10 ms), stepped in order, stops at its first look at the signals after
    # one arrives: its last frame is never written, however loaded the machine.
    sample = np.resize(FRAMES["natural"], (16, 256, 320))
    per_frame = min(timed(lambda: zentor.frame_step(sample)) for _ in range(3)) / 16
    stack = np.resize(FRAMES["natural"], (int(np.clip(0.3 / per_frame, 64, 2048)), 256, 320))
    grey = np.full(stack.shape, 0x5A, np.uint8)  # never one level throughout a natural frame
    ad = np.empty(stack.shape, np.uint16)
    scaled = np.empty(stack.shape, np.float32)
    assert interrupted_by_signals(lambda: zentor.frame_step(stack, out=(grey, ad, scaled)))
    assert np.all(grey[-1] == 0x5A), len(stack)


def test_a_long_signal_convert_stops_at_a_signal():
    # About half a second of work, taken in order, stops at its first look at
    # the signals after one arrives: its last elements are never written.
    power = np.linspace(1e-9, 1e-6, 64, dtype=np.float32)
    per_element = timed(lambda: zentor.signal_convert(power, 0.01)) / power.size
    power = np.resize(power, int(np.clip(0.5 / per_element, 1000, 1_000_000)))
    outs = tuple(np.full(power.shape, np.nan, np.float32) for _ in range(3))
    assert interrupted_by_signals(lambda: zentor.signal_convert(power, 0.01, out=outs))
    assert all(np.isnan(out[-1]) for out in outs), power.size


# <fenv.h>'s values, which differ by processor.
if platform.machine() == "aarch64":
    FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO = 0x000000, 0x800000, 0x400000, 0xC00000
    FE_ALL_EXCEPT = 0x1F  # invalid, divide-by-zero, overflow, underflow, inexact
else:
    FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO = 0x000, 0x400, 0x800, 0xC00
    FE_ALL_EXCEPT = 0x3D  # invalid, divide-by-zero, overflow, underflow, inexact


@pytest.mark.parametrize("mode", [FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO])
def test_callers_rounding_mode_is_kept_and_ignored(mode):
    libc = ctypes.CDLL(None)
    volts = np.stack([FRAMES["natural"], FRAMES["arbitrary"], FRAMES["subnormal"]])
    codes = zentor.frame_step(volts).ad
    # Made before the mode changes: numpy's own conversions follow the mode.
    power = np.float32([0.1, 2.5e-3, 7.0])
    expected = (zentor.frame_step(volts), zentor.map_voltage_to_ad(volts, 0.1),
                zentor.map_voltage_to_ad(volts, 0.1, factor=16383.0), zentor.map_to_grey8(codes, 70, 30),
                zentor.signal_convert(power, 0.1))
    assert libc.fesetround(mode) == 0
    try:
        got = (zentor.frame_step(volts), zentor.map_voltage_to_ad(volts, 0.1),
               zentor.map_voltage_to_ad(volts, 0.1, factor=16383.0), zentor.map_to_grey8(codes, 70, 30),
               zentor.signal_convert(power, 0.1))
        assert libc.fegetround() == mode
    finally:
        libc.fesetround(FE_TONEAREST)
    _same(got[0], expected[0])
    for a, b in zip(got[1:4], expected[1:4]):
        np.testing.assert_array_equal(a, b)
    for a, b in zip(got[4], expected[4]):
        np.testing.assert_array_equal(bits_of(a), bits_of(b))


@pytest.mark.parametrize("before", [0, FE_ALL_EXCEPT])
def test_callers_exception_flags_are_kept(before):
    # NaN, infinite, subnormal and arbitrary samples raise every flag inside
    # the routines; the caller sees exactly the flags it had before.
    libc = ctypes.CDLL(None)
    volts = np.stack([FRAMES["arbitrary"], FRAMES["subnormal"], FRAMES["specials"], FRAMES["half_nan"]])
    codes = np.arange(65536, dtype=np.uint16)
    power = np.float32([1e-30, 3e38, np.nan])
    libc.feclearexcept(FE_ALL_EXCEPT)
    libc.feraiseexcept(before)
    zentor.frame_step(volts, 33, 66)
    zentor.map_voltage_to_ad(volts, 1e-40)
    zentor.map_voltage_to_ad(volts, 0.1, factor=16383.0)
    zentor.map_to_grey8(codes, 7, 3)
    zentor.signal_convert(power, 1e-3)
    flags = libc.fetestexcept(FE_ALL_EXCEPT)
    libc.feclearexcept(FE_ALL_EXCEPT)
    assert flags == before
