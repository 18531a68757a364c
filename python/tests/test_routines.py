"""map_voltage_to_ad, map_to_grey8 and signal_convert against hand-worked
values of the conversion routines' behaviour, and against libPalvex (and the
plug-in's copy for the factor 16383) on random arrays."""

import numpy as np
import pytest

import zentor
from conftest import bits_of

F32 = np.float32
NAN, INF = float("nan"), float("inf")


# ---- map_voltage_to_ad ---------------------------------------------------------


def test_whole_volts_at_their_own_full_scale():
    volts = np.arange(65536, dtype=np.float32)
    np.testing.assert_array_equal(zentor.map_voltage_to_ad(volts, 65536.0), np.arange(65536))
    volts = np.arange(16384, dtype=np.float32)
    np.testing.assert_array_equal(zentor.map_voltage_to_ad(volts, 16383.0, factor=16383.0), np.arange(16384))


@pytest.mark.parametrize("volts,full_scale,factor,code", [
    (65536.0, 65536.0, 65536.0, 0),      # the product 65536 wraps
    (-1.0, 65536.0, 65536.0, 65535),     # -1 keeps its low 16 bits
    (-1.0, 16383.0, 16383.0, 65535),
    (0.5, 65536.0, 65536.0, 0),          # truncation toward zero
    (-0.5, 65536.0, 65536.0, 0),
    (1.0, 0.0, 65536.0, 0),              # zero full scale: infinite product
    (0.0, 0.0, 65536.0, 0),              # 0/0: NaN
    (NAN, 3.33, 65536.0, 0),
    (INF, 3.33, 65536.0, 0),
    (-INF, 3.33, 16383.0, 0),
    (1e10, 1.0, 65536.0, 0),             # beyond int32: 0, not the product mod 65536
    (32767.0, 65536.0, 65536.0, 32767),
    (3.33, 3.33, 65536.0, 0),            # a voltage equal to the full scale
    (3.33, 3.33, 16383.0, 16383),
    (0.7, 0.7, 16383.0, 16383),
    (1e-45, 1e-45, 16383.0, 16383),      # subnormal full scale
    (1.0, 3.0, 65536.0, 21845),          # (1/3 rounded) * 65536 = 21845.334
])
def test_hand_worked_codes(volts, full_scale, factor, code):
    out = zentor.map_voltage_to_ad(np.array([volts], dtype=np.float32), full_scale, factor=factor)
    assert out.dtype == np.uint16 and out.tolist() == [code]


def test_full_scale_is_rounded_to_single_precision():
    # 3.33 rounds to 3.3299999237060547 in single precision; a double just
    # above it rounds to the same float and gives the same codes.
    volts = np.random.default_rng(3).uniform(0.0, 3.4, 10000).astype(np.float32)
    np.testing.assert_array_equal(zentor.map_voltage_to_ad(volts, 3.33),
                                  zentor.map_voltage_to_ad(volts, float(np.float32(3.33))))
    np.testing.assert_array_equal(zentor.map_voltage_to_ad(volts, 3.33),
                                  zentor.map_voltage_to_ad(volts, np.float32(3.33)))


def test_shape_is_kept():
    volts = np.linspace(0, 3.3, 2 * 3 * 5, dtype=np.float32).reshape(2, 3, 5)
    out = zentor.map_voltage_to_ad(volts, 3.33)
    assert out.shape == (2, 3, 5)
    assert zentor.map_voltage_to_ad(np.float32(1.0), 2.0).shape == ()


def _random_volts(rng, n):
    bits = rng.integers(0, 1 << 32, n, dtype=np.uint64).astype(np.uint32).view(np.float32)
    ordinary = rng.uniform(-0.5, 4.0, n).astype(np.float32)
    return np.concatenate([ordinary, bits])


@pytest.mark.parametrize("full_scale", [3.33, 1.0, 0.1, 65536.0, 1e-40, 0.0, -2.5, INF, NAN])
def test_random_voltages_against_libpalvex(palvex, full_scale):
    volts = _random_volts(np.random.default_rng(11), 50000)
    np.testing.assert_array_equal(zentor.map_voltage_to_ad(volts, full_scale), palvex.map_ad(volts, full_scale))


@pytest.mark.parametrize("full_scale", [3.33, 16383.0, 0.25])
def test_random_voltages_against_the_plugins_copy(plugin, full_scale):
    volts = _random_volts(np.random.default_rng(12), 50000)
    expected = np.zeros(volts.size, dtype=np.uint16)
    plugin.lib.MapVotageToAD(expected.ctypes.data, volts.ctypes.data, full_scale, volts.size)
    np.testing.assert_array_equal(zentor.map_voltage_to_ad(volts, full_scale, factor=16383.0), expected)


# ---- map_to_grey8 ------------------------------------------------------------------


def grey(codes, brightness=100, contrast=100):
    return zentor.map_to_grey8(np.array(codes, dtype=np.uint16), brightness, contrast).tolist()


def test_fewer_than_20_codes_give_their_high_byte():
    # The window is the whole code range: each byte is code // 256.
    assert grey([255, 256, 65535, 0, 511, 40000]) == [0, 1, 255, 0, 1, 156]
    codes = np.random.default_rng(5).integers(0, 65536, 19, dtype=np.uint16)
    assert grey(codes) == (codes // 256).tolist()


@pytest.mark.parametrize("code", [0, 1, 12345, 65535])
def test_one_code_maps_to_128(code):
    assert grey([code] * 20) == [128] * 20
    assert grey([code] * 81920) == [128] * 81920


def test_window_of_two_codes():
    assert grey([1000] * 10 + [1001] * 10) == [64] * 10 + [192] * 10


def test_window_of_128_codes():
    # 100 samples at each end of 5000..5127 hold the window there (5 % of
    # 220 samples is 11), 20 samples between.
    codes = np.concatenate([np.full(100, 5000), np.arange(5010, 5030), np.full(100, 5127)]).astype(np.uint16)
    out = zentor.map_to_grey8(codes)
    assert out[0] == 1 and out[-1] == 255


def test_lone_code_beyond_the_window():
    assert grey([700] * 39 + [900]) == [128] * 39 + [255]
    assert grey([700] * 39 + [500]) == [128] * 39 + [0]


@pytest.mark.parametrize("contrast,byte", [(100, 128), (50, 64), (33, 42), (0, 0)])
def test_brightness_zero_gives_the_offset_alone(contrast, byte):
    codes = np.random.default_rng(contrast).integers(0, 65536, 100, dtype=np.uint16)
    assert grey(codes, 0, contrast) == [byte] * 100


@pytest.mark.parametrize("code,byte", [(9, 255), (0, 0)])
def test_contrast_zero_leaves_no_offset(code, byte):
    assert grey([code] * 20, 100, 0) == [byte] * 20


def test_grey_shape_and_order():
    # All codes of the array make one histogram, taken in C order.
    codes = np.random.default_rng(8).integers(0, 4096, (64, 48), dtype=np.uint16)
    out = zentor.map_to_grey8(codes)
    assert out.shape == (64, 48) and out.dtype == np.uint8
    np.testing.assert_array_equal(out.ravel(), zentor.map_to_grey8(codes.ravel()))
    np.testing.assert_array_equal(zentor.map_to_grey8(codes.T), zentor.map_to_grey8(np.ascontiguousarray(codes.T)))


def _code_sets(rng):
    natural = (rng.normal(30000, 2000, 81920)).clip(0, 65535).astype(np.uint16)
    return {
        "natural": natural,
        "uniform": rng.integers(0, 65536, 81920, dtype=np.uint16),
        "two_codes": rng.choice(np.array([17, 60000], dtype=np.uint16), 81920),
        "hot_object": np.where(rng.random(81920) < 0.05, np.uint16(64000), natural).astype(np.uint16),
        "short": rng.integers(0, 65536, 57, dtype=np.uint16),
        "odd_length": rng.integers(100, 300, 12345, dtype=np.uint16),
    }


@pytest.mark.parametrize("brightness,contrast", [(100, 100), (0, 100), (100, 0), (37, 64), (100, 50)])
def test_random_codes_against_libpalvex(palvex, brightness, contrast):
    for name, codes in _code_sets(np.random.default_rng(brightness * 101 + contrast)).items():
        np.testing.assert_array_equal(zentor.map_to_grey8(codes, brightness, contrast),
                                      palvex.grey8(codes, brightness, contrast), err_msg=name)


# ---- signal_convert -------------------------------------------------------------------


def test_zero_power_or_time_gives_the_offset_voltage():
    count, volts, eta = zentor.signal_convert(np.float32([0.0, 1.0, 0.0]), np.float32([1.0, 0.0, 0.0]))
    assert count.tolist() == [0.0, 0.0, 0.0]
    assert bits_of(volts).tolist() == [bits_of(F32(0.76)).item()] * 3
    assert np.all(eta == eta[0]) and abs(float(eta[0]) - 0.476) < 0.001


def test_doubling_power_doubles_the_count():
    power = np.float32([1e-9, 3.5e-7, 0.25, 2.0])
    one = zentor.signal_convert(power, 0.01)
    two = zentor.signal_convert(power * F32(2), 0.01)
    np.testing.assert_array_equal(two.count, one.count * F32(2))
    np.testing.assert_array_equal(two.eta, one.eta)


def test_negative_and_nan_power():
    count, volts, eta = zentor.signal_convert(np.float32([-1e-6, NAN]), 0.02)
    assert count[0] < 0 and volts[0] < F32(0.76)
    assert np.isnan(count[1]) and np.isnan(volts[1])
    assert eta[1] == eta[0]


def test_broadcasting():
    power = np.float32([1e-8, 2e-8, 3e-8])
    tint = np.float32([[0.001], [0.002]])
    result = zentor.signal_convert(power, tint)
    assert isinstance(result, zentor.SignalResult)
    for a in result:
        assert a.shape == (2, 3) and a.dtype == np.float32
    for i in range(2):
        for j in range(3):
            single = zentor.signal_convert(power[j], tint[i, 0])
            assert [bits_of(a).item() for a in single] == [bits_of(a[i, j]).item() for a in result]
    scalar = zentor.signal_convert(1e-8, 0.001)
    assert all(a.shape == () for a in scalar)


def test_random_inputs_against_libpalvex(palvex):
    rng = np.random.default_rng(21)
    power = np.concatenate([rng.uniform(0, 1e-6, 300).astype(np.float32),
                            rng.integers(0, 1 << 32, 200, dtype=np.uint64).astype(np.uint32).view(np.float32)])
    tint = rng.uniform(1e-4, 0.05, power.size).astype(np.float32)
    result = zentor.signal_convert(power, tint)
    expected = np.array([palvex.signal(p, t) for p, t in zip(power, tint)], dtype=np.float32)
    for k, name in enumerate(("count", "volts", "eta")):
        np.testing.assert_array_equal(bits_of(getattr(result, name)), bits_of(expected[:, k]), err_msg=name)


@pytest.mark.parametrize("number,same_as", [(np.float32(0.01), 0.01), (np.float64(0.01), 0.01),
                                            (np.float16(0.5), 0.5), (np.int64(2), 2), (np.uint8(1), 1.0)])
def test_numpy_scalars_are_numbers(number, same_as):
    power = np.linspace(1e-9, 1e-6, 4, dtype=np.float32)
    for a, b in zip(zentor.signal_convert(power, number), zentor.signal_convert(power, same_as)):
        np.testing.assert_array_equal(bits_of(a), bits_of(b))
    for a, b in zip(zentor.signal_convert(number, power), zentor.signal_convert(same_as, power)):
        np.testing.assert_array_equal(bits_of(a), bits_of(b))


@pytest.mark.parametrize("number", [np.bool_(True), np.longdouble(0.01), np.complex64(1)])
def test_other_numpy_scalars_are_refused(number):
    with pytest.raises(TypeError, match=r"tint: "):
        zentor.signal_convert(np.float32(1e-8), number)
