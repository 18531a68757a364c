"""Bad inputs: each refused with its exception, naming the argument and what
was expected; nothing is converted behind the caller's back."""

import numpy as np
import pytest

import zentor

FRAME = np.zeros((256, 320), dtype=np.float32)
VOLTS = np.ones(10, dtype=np.float32)
CODES = np.arange(100, dtype=np.uint16)

CASES = [
    # frame_step: dtype
    ("float64 frame", lambda: zentor.frame_step(FRAME.astype(np.float64)), TypeError,
     r"volts: expected a float32 array, got float64; convert it with volts\.astype\(np\.float32\)"),
    ("float16 frame", lambda: zentor.frame_step(FRAME.astype(np.float16)), TypeError, r"volts: .*float16"),
    ("int frame", lambda: zentor.frame_step(FRAME.astype(np.int32)), TypeError, r"volts: .*int32"),
    ("uint32 bits", lambda: zentor.frame_step(FRAME.view(np.uint32)), TypeError, r"volts: .*uint32"),
    ("bool frame", lambda: zentor.frame_step(FRAME.astype(bool)), TypeError, r"volts: .*bool"),
    ("complex frame", lambda: zentor.frame_step(FRAME.astype(np.complex64)), TypeError,
     r"volts: .*non-numeric.*complex64"),
    ("object frame", lambda: zentor.frame_step(FRAME.astype(object)), TypeError, r"volts: .*non-numeric"),
    ("string", lambda: zentor.frame_step("frame"), TypeError, r"volts: .*non-numeric"),
    ("None", lambda: zentor.frame_step(None), TypeError, r"volts: expected a float32 array, got None"),
    ("list of floats", lambda: zentor.frame_step([[0.5] * 320] * 256), TypeError,
     r"volts: expected a float32 array, got list of float64; convert it with np\.asarray\(volts, dtype=np\.float32\)"),
    ("ragged list", lambda: zentor.frame_step([[1.0], [1.0, 2.0]]), TypeError, r"volts: .*cannot read"),
    ("masked frame", lambda: zentor.grey_frames(np.ma.masked_less(FRAME, 1.0)), TypeError,
     r"volts: expected a plain numpy array, got a masked array, whose mask would be ignored"),
    ("masked codes", lambda: zentor.map_to_grey8(np.ma.masked_array(np.arange(10, dtype=np.uint16))), TypeError,
     r"codes: expected a plain numpy array, got a masked array"),
    ("masked power", lambda: zentor.signal_convert(np.ma.masked_array(np.ones(3, np.float32)), 0.01), TypeError,
     r"power: expected a plain numpy array, got a masked array"),
    # frame_step: shape
    ("transposed frame", lambda: zentor.frame_step(FRAME.T.copy()), ValueError,
     r"volts: expected one frame of shape \(256, 320\) or a stack of shape \(T, 256, 320\), got shape \(320, 256\)"),
    ("flat frame", lambda: zentor.frame_step(FRAME.ravel()), ValueError, r"volts: .*got shape \(81920,\)"),
    ("4-d stack", lambda: zentor.frame_step(FRAME[None, None]), ValueError, r"got shape \(1, 1, 256, 320\)"),
    ("scalar", lambda: zentor.frame_step(np.float32(1.0)), ValueError, r"volts: .*got shape \(\)"),
    ("empty stack", lambda: zentor.frame_step(np.zeros((0, 256, 320), np.float32)), ValueError,
     r"volts: expected a non-empty array, got shape \(0, 256, 320\)"),
    # percentages
    ("brightness above 100", lambda: zentor.frame_step(FRAME, brightness=101), ValueError,
     r"brightness: expected an integer percentage 0\.\.100, got 101"),
    ("contrast below 0", lambda: zentor.frame_step(FRAME, contrast=-1), ValueError, r"contrast: .*got -1"),
    ("huge brightness", lambda: zentor.map_to_grey8(CODES, 10**30), ValueError, r"brightness: .*0\.\.100"),
    ("float brightness", lambda: zentor.frame_step(FRAME, brightness=50.0), TypeError,
     r"brightness: expected an integer percentage 0\.\.100, got float"),
    ("bool contrast", lambda: zentor.map_to_grey8(CODES, 100, True), TypeError, r"contrast: .*got bool"),
    ("string contrast", lambda: zentor.frame_step(FRAME, 100, "100"), TypeError, r"contrast: .*got str"),
    # map_voltage_to_ad
    ("float64 volts", lambda: zentor.map_voltage_to_ad(VOLTS.astype(np.float64), 3.33), TypeError,
     r"volts: .*float64; convert it with volts\.astype\(np\.float32\)"),
    ("empty volts", lambda: zentor.map_voltage_to_ad(np.zeros(0, np.float32), 3.33), ValueError,
     r"volts: expected a non-empty array"),
    ("other factor", lambda: zentor.map_voltage_to_ad(VOLTS, 3.33, factor=65535.0), ValueError,
     r"factor: expected 65536\.0 \(libPalvex\) or 16383\.0 \(the model's copy\), got 65535\.0"),
    ("string factor", lambda: zentor.map_voltage_to_ad(VOLTS, 3.33, factor="16383"), TypeError, r"factor: "),
    ("full scale as string", lambda: zentor.map_voltage_to_ad(VOLTS, "3.33"), TypeError,
     r"full_scale: expected a real number \(taken as float32\), got str"),
    ("full scale as array", lambda: zentor.map_voltage_to_ad(VOLTS, VOLTS), TypeError, r"full_scale: .*ndarray"),
    ("full scale too large", lambda: zentor.map_voltage_to_ad(VOLTS, 1e39), ValueError,
     r"full_scale: .*beyond the float32 range"),
    ("full scale huge int", lambda: zentor.map_voltage_to_ad(VOLTS, 10**400), ValueError, r"full_scale: "),
    ("missing full scale", lambda: zentor.map_voltage_to_ad(VOLTS), TypeError, r"full_scale"),
    # map_to_grey8
    ("int32 codes", lambda: zentor.map_to_grey8(CODES.astype(np.int32)), TypeError,
     r"codes: expected a uint16 array, got int32; convert it with codes\.astype\(np\.uint16\)"),
    ("int16 codes", lambda: zentor.map_to_grey8(CODES.astype(np.int16)), TypeError, r"codes: .*int16"),
    ("float codes", lambda: zentor.map_to_grey8(CODES.astype(np.float32)), TypeError, r"codes: .*float32"),
    ("empty codes", lambda: zentor.map_to_grey8(np.zeros((3, 0), np.uint16)), ValueError,
     r"codes: expected a non-empty array, got shape \(3, 0\)"),
    # signal_convert
    ("float64 power", lambda: zentor.signal_convert(VOLTS.astype(np.float64), 0.01), TypeError,
     r"power: .*float64; convert it with power\.astype\(np\.float32\)"),
    ("string tint", lambda: zentor.signal_convert(VOLTS, "0.01"), TypeError, r"tint: .*non-numeric"),
    ("bool tint", lambda: zentor.signal_convert(VOLTS, True), TypeError, r"tint: .*got bool"),
    ("shapes that do not broadcast", lambda: zentor.signal_convert(VOLTS, np.ones(3, np.float32)), ValueError,
     r"power, tint: shapes \(10,\) and \(3,\) do not broadcast together"),
    ("empty power", lambda: zentor.signal_convert(np.zeros(0, np.float32), 0.01), ValueError,
     r"power: expected a non-empty array"),
    ("power too large", lambda: zentor.signal_convert(1e300, 0.01), ValueError, r"power: .*beyond the float32"),
]


@pytest.mark.parametrize("name,call,error,message", CASES, ids=[c[0] for c in CASES])
def test_bad_input_is_refused(name, call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_keyword_names_are_the_documented_ones():
    result = zentor.frame_step(volts=FRAME, brightness=90, contrast=80)
    assert result.grey.shape == (256, 320)
    assert zentor.map_voltage_to_ad(volts=VOLTS, full_scale=3.33, factor=16383.0).shape == (10,)
    assert zentor.map_to_grey8(codes=CODES, brightness=1, contrast=2).shape == (100,)
    assert zentor.signal_convert(power=VOLTS, tint=0.5).count.shape == (10,)


def test_accepted_numbers():
    # Integers and numpy scalars are numbers too; percentages take numpy ints.
    a = zentor.map_voltage_to_ad(VOLTS, 2, factor=16383)
    b = zentor.map_voltage_to_ad(VOLTS, np.float32(2.0), factor=np.float64(16383.0))
    np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(zentor.map_to_grey8(CODES, np.int64(40), np.uint8(60)),
                                  zentor.map_to_grey8(CODES, 40, 60))
    # NaN and infinite full scales are values the routine defines (code 0).
    assert zentor.map_voltage_to_ad(VOLTS, float("nan")).tolist() == [0] * 10
    assert zentor.map_voltage_to_ad(VOLTS, float("inf")).tolist() == [0] * 10
