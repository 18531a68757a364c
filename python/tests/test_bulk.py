"""Bulk frames: grey_frames, results written into the caller's arrays (out=),
frames spread over threads (threads=), and the memory a call takes."""

import os
import threading
import tracemalloc

import numpy as np
import pytest

import zentor
from conftest import bits_of, frame_table, interrupted_by_signals, timed

FRAMES = frame_table()
STACK = np.stack([FRAMES[name] for name in sorted(FRAMES)])  # 11 frames, every class of sample


def _same_frames(a, b):
    np.testing.assert_array_equal(a.grey, b.grey)
    np.testing.assert_array_equal(a.ad, b.ad)
    np.testing.assert_array_equal(bits_of(a.scaled), bits_of(b.scaled))


# ---- grey_frames ----------------------------------------------------------------


def test_grey_frames_are_the_plugins_grey_frames(plugin):
    grey = zentor.grey_frames(STACK)
    assert grey.dtype == np.uint8 and grey.shape == STACK.shape and grey.flags.c_contiguous
    for frame, name in zip(grey, sorted(FRAMES)):
        np.testing.assert_array_equal(frame.ravel(), plugin.step(FRAMES[name])[0], err_msg=name)


@pytest.mark.parametrize("brightness,contrast", [(100, 100), (0, 0), (33, 77), (100, 1)])
def test_grey_frames_are_frame_steps_grey(brightness, contrast):
    np.testing.assert_array_equal(zentor.grey_frames(STACK, brightness, contrast),
                                  zentor.frame_step(STACK, brightness, contrast).grey)
    one = FRAMES["natural"]
    grey = zentor.grey_frames(one, brightness=brightness, contrast=contrast)
    assert grey.shape == (256, 320)
    np.testing.assert_array_equal(grey, zentor.frame_step(one, brightness, contrast).grey)


def _layouts():
    """The stack in layouts the step cannot read in place, each with its
    native C-ordered copy."""
    wide = np.repeat(STACK, 2, axis=0)
    wide[1::2] = 0.0
    unaligned = np.empty(STACK.nbytes + 1, dtype=np.uint8)[1:].view(np.float32).reshape(STACK.shape)
    unaligned[...] = STACK
    views = {
        "every_other_frame": wide[::2],
        "fortran_order": np.asfortranarray(STACK),
        "big_endian": STACK.astype(">f4"),
        "reversed_columns": STACK[:, :, ::-1],
        "reversed_frames": STACK[::-1],
        "unaligned": unaligned,
        "broadcast_frame": np.broadcast_to(FRAMES["natural"], (3, 256, 320)),
    }
    return {name: (view, np.array(view, dtype=np.float32, order="C")) for name, view in views.items()}


LAYOUTS = _layouts()


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("threads", [1, 2])
def test_every_layout_gives_the_bits_of_its_c_ordered_copy(layout, threads):
    view, copy = LAYOUTS[layout]
    before = bits_of(view).copy()
    np.testing.assert_array_equal(zentor.grey_frames(view, threads=threads), zentor.grey_frames(copy))
    _same_frames(zentor.frame_step(view, threads=threads), zentor.frame_step(copy))
    np.testing.assert_array_equal(bits_of(view), before)


def test_a_strided_stack_is_not_copied_whole():
    # numpy reports its allocations to tracemalloc: the result (1 byte per
    # sample) is all a call over a byte-swapped stack allocates with numpy;
    # the frames are gathered one by one into a fixed scratch.
    swapped = np.resize(STACK, (48, 256, 320)).astype(">f4")
    zentor.grey_frames(swapped[:1])
    tracemalloc.start()
    try:
        zentor.grey_frames(swapped, threads=2)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < swapped.size + 64 * 1024, (peak, swapped.nbytes)


# ---- threads= -------------------------------------------------------------------


@pytest.mark.parametrize("threads", [1, 2, 3, 5, 64, 10**30, None])
def test_results_do_not_depend_on_threads(threads):
    stack = np.resize(STACK, (23, 256, 320))  # not a multiple of any count of threads above
    serial = zentor.frame_step(stack, 40, 90, threads=1)
    _same_frames(zentor.frame_step(stack, 40, 90, threads=threads), serial)
    np.testing.assert_array_equal(zentor.grey_frames(stack, 40, 90, threads=threads), serial.grey)
    # Each frame alone gives the same as in the stack.
    for i in (0, 11, 22):
        np.testing.assert_array_equal(zentor.grey_frames(stack[i], 40, 90, threads=threads), serial.grey[i])


@pytest.mark.parametrize("threads", [1, 2, 7, None])
def test_signal_convert_does_not_depend_on_threads(threads):
    power = np.linspace(1e-9, 1e-6, 300, dtype=np.float32)
    tint = np.float32([[0.001], [0.02]])
    serial = zentor.signal_convert(power, tint, threads=1)
    result = zentor.signal_convert(power, tint, threads=threads)
    for a, b in zip(result, serial):
        np.testing.assert_array_equal(bits_of(a), bits_of(b))
    # Element by element, each is the scalar call's.
    for j in (0, 137, 299):
        single = zentor.signal_convert(power[j], tint[1, 0])
        assert bits_of(result.volts[1, j]) == bits_of(single.volts)


def test_calls_from_several_threads_at_once():
    # Python threads each spreading their own frames over threads: the
    # per-thread scratch is never shared.
    expected = zentor.grey_frames(STACK, threads=1)
    failures = []

    def work():
        for _ in range(3):
            if not np.array_equal(zentor.grey_frames(STACK, threads=2), expected):
                failures.append("differs")

    workers = [threading.Thread(target=work) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not failures


# Long calls: how the stack is laid out, and the call writing its grey
# frames into `grey`.
def _frame_step_into(volts, grey):
    return zentor.frame_step(volts, threads=1,
                             out=(grey, np.empty(volts.shape, np.uint16), np.empty(volts.shape, np.float32)))


LONG_CALLS = {
    "grey_frames on 2 threads": (lambda v: v, lambda v, grey: zentor.grey_frames(v, threads=2, out=grey)),
    "frame_step of a byte-swapped stack": (lambda v: v.astype(">f4"), _frame_step_into),
    "grey_frames of every other frame": (lambda v: np.repeat(v, 2, axis=0)[::2],
                                         lambda v, grey: zentor.grey_frames(v, threads=1, out=grey)),
}
UNWRITTEN = 0x5A  # no grey frame of the natural scene is this one level throughout


@pytest.mark.parametrize("call", sorted(LONG_CALLS))
def test_a_long_call_stops_at_a_signal(call):
    # About 0.3 s of work (64 to 2,048 frames, at least some 25 ms at the
    # quickest, where the call looks at signals every 10 ms), handed out in
    # order, stops at its first look at the signals after one arrives: the
    # threads' frames and the frame-by-frame reads of a layout the step
    # cannot read in place alike. The last frame is never written, however
    # loaded the machine.
    prepare, function = LONG_CALLS[call]
    sample = prepare(np.resize(FRAMES["natural"], (16, 256, 320)))
    per_frame = min(timed(lambda: function(sample, np.empty(sample.shape, np.uint8))) for _ in range(3)) / 16
    stack = prepare(np.resize(FRAMES["natural"], (int(np.clip(0.3 / per_frame, 64, 2048)), 256, 320)))
    grey = np.full(stack.shape, UNWRITTEN, np.uint8)
    assert interrupted_by_signals(lambda: function(stack, grey))
    assert np.all(grey[-1] == UNWRITTEN), len(stack)


@pytest.mark.skipif(os.environ.get("ZENTOR_UNDER_QEMU_USER") == "1",
                    reason="qemu-user cannot fork a process that has threads")
def test_a_forked_child_spreads_its_frames_too():
    # The parent's helper threads are not in a child made by fork(): the
    # child's calls start their own, and give the same bits.
    import multiprocessing
    expected = zentor.grey_frames(STACK, threads=2)
    with multiprocessing.get_context("fork").Pool(1) as pool:
        grey = pool.apply_async(zentor.grey_frames, (STACK,), {"threads": 2}).get(timeout=120)
    np.testing.assert_array_equal(grey, expected)


# ---- out= -----------------------------------------------------------------------


def test_frame_step_writes_into_out_and_returns_it():
    outs = (np.full(STACK.shape, 7, np.uint8), np.full(STACK.shape, 7, np.uint16), np.full(STACK.shape, 7, np.float32))
    result = zentor.frame_step(STACK, 60, 40, out=outs, threads=2)
    assert all(r is o for r, o in zip(result, outs))
    assert isinstance(result, zentor.FrameResult)
    _same_frames(result, zentor.frame_step(STACK, 60, 40))


def test_grey_frames_write_into_out_again_and_again():
    out = np.full(STACK.shape, 7, np.uint8)
    for brightness in (100, 30):
        assert zentor.grey_frames(STACK, brightness, out=out) is out
        np.testing.assert_array_equal(out, zentor.frame_step(STACK, brightness).grey)


def test_routines_write_into_out():
    volts = FRAMES["uniform"][:7]
    codes = zentor.map_voltage_to_ad(volts, 3.33, factor=16383.0)
    ad = np.empty(volts.shape, np.uint16)
    assert zentor.map_voltage_to_ad(volts, 3.33, 16383.0, out=ad) is ad
    np.testing.assert_array_equal(ad, codes)
    grey = np.empty(codes.shape, np.uint8)
    assert zentor.map_to_grey8(codes, 70, 20, out=grey) is grey
    np.testing.assert_array_equal(grey, zentor.map_to_grey8(codes, 70, 20))
    power = np.linspace(1e-9, 1e-6, 5, dtype=np.float32)
    outs = tuple(np.empty((2, 5), np.float32) for _ in range(3))
    result = zentor.signal_convert(power, np.float32([[0.01], [0.02]]), out=outs)
    assert all(r is o for r, o in zip(result, outs))
    for a, b in zip(result, zentor.signal_convert(power, np.float32([[0.01], [0.02]]))):
        np.testing.assert_array_equal(bits_of(a), bits_of(b))


def _frame_outs(**changes):
    outs = {"grey": np.empty((256, 320), np.uint8), "ad": np.empty((256, 320), np.uint16),
            "scaled": np.empty((256, 320), np.float32)}
    outs.update(changes)
    return (outs["grey"], outs["ad"], outs["scaled"])


FRAME = FRAMES["natural"]
SHARED = np.empty(7 * 256 * 320, np.uint8)
CODES = np.arange(1000, dtype=np.uint16)
READ_ONLY = np.empty((256, 320), np.uint8)
READ_ONLY.flags.writeable = False

def _signal_into_power():
    power = np.ones(4, np.float32)
    return zentor.signal_convert(power, 0.01, out=(power, np.empty(4, np.float32), np.empty(4, np.float32)))


def _signal_into_one_array_twice():
    same = np.empty((), np.float32)
    return zentor.signal_convert(1e-8, 0.01, out=(same, same, np.empty((), np.float32)))


OUT_ERRORS = [
    # dtype and type: TypeError
    ("grey out of float32", lambda: zentor.grey_frames(FRAME, out=np.empty((256, 320), np.float32)), TypeError,
     r"out: expected a numpy array of dtype uint8, got dtype float32"),
    ("grey out as list", lambda: zentor.grey_frames(FRAME, out=[0] * 10), TypeError,
     r"out: expected a numpy array of dtype uint8, got list"),
    ("int8 grey out", lambda: zentor.grey_frames(FRAME, out=np.empty((256, 320), np.int8)), TypeError,
     r"out: .*got dtype int8"),
    ("ad out of int16", lambda: zentor.frame_step(FRAME, out=_frame_outs(ad=np.empty((256, 320), np.int16))),
     TypeError, r"out\[1\] \(ad\): expected a numpy array of dtype uint16, got dtype int16"),
    ("scaled out of float64",
     lambda: zentor.frame_step(FRAME, out=_frame_outs(scaled=np.empty((256, 320), np.float64))), TypeError,
     r"out\[2\] \(scaled\): .*float64"),
    ("one array for frame_step", lambda: zentor.frame_step(FRAME, out=np.empty((256, 320), np.uint8)), TypeError,
     r"out: expected a tuple of three arrays \(grey, ad, scaled\), got ndarray"),
    ("two arrays for frame_step", lambda: zentor.frame_step(FRAME, out=_frame_outs()[:2]), TypeError,
     r"out: expected a tuple of three arrays .*got 2 items"),
    ("None inside", lambda: zentor.frame_step(FRAME, out=(None,) + _frame_outs()[1:]), TypeError,
     r"out: .*got None in it"),
    ("a list for frame_step", lambda: zentor.frame_step(FRAME, out=list(_frame_outs())), TypeError,
     r"out: expected a tuple of three arrays \(grey, ad, scaled\), got list"),
    ("a list for signal_convert",
     lambda: zentor.signal_convert(1e-8, 0.01, out=[np.empty((), np.float32) for _ in range(3)]), TypeError,
     r"out: expected a tuple of three arrays \(count, volts, eta\), got list"),
    ("masked grey out", lambda: zentor.grey_frames(FRAME, out=np.ma.masked_array(np.empty((256, 320), np.uint8))),
     TypeError, r"out: expected a plain numpy array, got a masked array"),
    ("masked scaled out",
     lambda: zentor.frame_step(FRAME, out=_frame_outs(scaled=np.ma.masked_array(np.empty((256, 320), np.float32)))),
     TypeError, r"out\[2\] \(scaled\): expected a plain numpy array, got a masked array"),
    ("float64 signal out",
     lambda: zentor.signal_convert(1e-8, 0.01, out=tuple(np.empty((), np.float64) for _ in range(3))), TypeError,
     r"out\[0\] \(count\): .*dtype float32, got dtype float64"),
    # shape: ValueError
    ("grey out of another shape", lambda: zentor.grey_frames(STACK, out=np.empty((10, 256, 320), np.uint8)),
     ValueError, r"out: expected shape \(11, 256, 320\) \(the input's\), got \(10, 256, 320\)"),
    ("flat grey out", lambda: zentor.grey_frames(FRAME, out=np.empty(81920, np.uint8)), ValueError,
     r"out: expected shape \(256, 320\) .*got \(81920,\)"),
    ("ad out of another shape", lambda: zentor.map_voltage_to_ad(FRAME, 3.33, out=np.empty((320, 256), np.uint16)),
     ValueError, r"out: expected shape \(256, 320\)"),
    ("signal out not broadcast",
     lambda: zentor.signal_convert(np.ones(3, np.float32), 0.01, out=tuple(np.empty(1, np.float32) for _ in range(3))),
     ValueError, r"out\[0\] \(count\): expected shape \(3,\)"),
    # layout: ValueError
    ("Fortran-ordered out", lambda: zentor.grey_frames(FRAME, out=np.empty((256, 320), np.uint8, order="F")),
     ValueError, r"out: expected a C-contiguous, aligned array in native byte order"),
    ("strided out", lambda: zentor.grey_frames(FRAME, out=np.empty((256, 640), np.uint8)[:, ::2]), ValueError,
     r"out: expected a C-contiguous"),
    ("byte-swapped out", lambda: zentor.frame_step(FRAME, out=_frame_outs(ad=np.empty((256, 320), ">u2"))),
     ValueError, r"out\[1\] \(ad\): expected a C-contiguous, aligned array in native byte order"),
    ("unaligned out",
     lambda: zentor.frame_step(FRAME, out=_frame_outs(
         scaled=np.empty(4 * 81920 + 1, np.uint8)[1:].view(np.float32).reshape(256, 320))),
     ValueError, r"out\[2\] \(scaled\): expected a C-contiguous, aligned"),
    # read-only and shared memory: ValueError
    ("read-only out", lambda: zentor.grey_frames(FRAME, out=READ_ONLY), ValueError,
     r"out: expected a writeable array, got a read-only one"),
    ("out over the input", lambda: zentor.grey_frames(FRAME, out=FRAME.reshape(-1).view(np.uint8)[:81920]
                                                       .reshape(256, 320)),
     ValueError, r"out: shares memory with volts"),
    ("outs over each other",
     lambda: zentor.frame_step(FRAME, out=_frame_outs(grey=SHARED[:81920].reshape(256, 320),
                                                      ad=SHARED[:163840].view(np.uint16).reshape(256, 320))),
     ValueError, r"out\[1\] \(ad\): shares memory with out\[0\] \(grey\)"),
    ("codes written in place", lambda: zentor.map_to_grey8(CODES, out=CODES.view(np.uint8)[:1000]), ValueError,
     r"out: shares memory with codes"),
    ("signal out over power", lambda: _signal_into_power(), ValueError,
     r"out\[0\] \(count\): shares memory with power"),
    ("the same array twice", lambda: _signal_into_one_array_twice(), ValueError,
     r"out\[1\] \(volts\): shares memory with out\[0\] \(count\)"),
    # threads
    ("no threads", lambda: zentor.grey_frames(FRAME, threads=0), ValueError,
     r"threads: expected None or a positive integer, got 0"),
    ("negative threads", lambda: zentor.frame_step(FRAME, threads=-1), ValueError, r"threads: .*got -1"),
    ("hugely negative threads", lambda: zentor.frame_step(FRAME, threads=-10**30), ValueError, r"threads: "),
    ("float threads", lambda: zentor.grey_frames(FRAME, threads=2.0), TypeError, r"threads: .*got float"),
    ("bool threads", lambda: zentor.grey_frames(FRAME, threads=True), TypeError, r"threads: .*got bool"),
    ("string threads", lambda: zentor.signal_convert(1e-8, 0.01, threads="2"), TypeError, r"threads: .*got str"),
    ("threads given by position", lambda: zentor.grey_frames(FRAME, 100, 100, None, 2), TypeError,
     r"grey_frames\(\) takes at most 3 positional arguments"),
    ("unknown keyword", lambda: zentor.grey_frames(FRAME, thread=2), TypeError,
     r"'thread' is an invalid keyword argument for grey_frames\(\)"),
]


@pytest.mark.parametrize("name,call,error,message", OUT_ERRORS, ids=[c[0] for c in OUT_ERRORS])
def test_bad_out_and_threads_are_refused(name, call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_refused_out_is_left_untouched():
    out = np.full((10, 256, 320), 7, np.uint8)
    with pytest.raises(ValueError):
        zentor.grey_frames(STACK, out=out)
    assert (out == 7).all()
