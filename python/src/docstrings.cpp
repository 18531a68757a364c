/*
 * Holds the Python docstrings of the module's six functions as raw string literals. Each begins
 * with the call's signature, a line of two dashes and a blank line. CPython takes a built-in
 * function's __text_signature__ from that layout for inspect.signature and help(). The numpy-style
 * Parameters, Returns and Raises sections follow the summary.
 */
#include "docstrings.hpp"

namespace zentor_python {

// extern gives these namespace-scope consts external linkage, which const alone would deny, so
// other files can refer to them. The 7 bytes per sample are uint8 grey, uint16 AD and float32
// scaled: 1 + 2 + 4. In the signature, the bare * makes out and threads keyword-only.
extern const char* const kFrameStepDoc =
    R"doc(frame_step(volts, brightness=100, contrast=100, *, out=None, threads=None)
--

The camera's frame step on one frame or a stack of frames.

Each frame of 256 x 320 detector voltages is limited to 0..3.3 V, scaled to
0..16383 (``scaled``), mapped to 16-bit AD codes at the full-scale voltage 3.33
with the model's factor 16383 (``ad``; codes keep their low 16 bits), and
stretched into 8-bit grey between the 5 % points of its histogram (``grey``).
At brightness and contrast 100 each frame is bit for bit what the plug-in's
``run`` and the FMU's step give. Frames are independent of each other.
When only the grey frames are wanted, grey_frames needs 1 byte per sample
of results instead of 7.

Parameters
----------
volts : numpy.ndarray of float32, shape (256, 320) or (T, 256, 320)
    Detector voltages. Other dtypes are refused: convert a float64 array with
    ``volts.astype(np.float32)`` if rounding it to single precision is intended.
    Any strides and byte order are accepted (no copy of the whole input is
    made). NaN, infinite and subnormal samples are ordinary input.
brightness, contrast : int, 0..100
    Percentages of the grey mapping's gain and offset.
out : tuple of three numpy.ndarray, optional
    ``(grey, ad, scaled)`` to write the results into: uint8, uint16 and
    float32 arrays of the input's shape, C-contiguous, aligned, native byte
    order, writeable, sharing no memory with ``volts`` or each other.
threads : int, optional
    Threads the frames are spread over: the calling thread and helpers kept
    between calls. None (the default) uses one per CPU this process may run
    on (its affinity mask), which is also the most a call uses: a larger
    number is taken as that many. 1 is the calling thread only. The results
    do not depend on it.

Returns
-------
FrameResult
    ``(grey, ad, scaled)``: the arrays of ``out``, or new arrays of dtype
    uint8, uint16 and float32, each of the input's shape.

Raises
------
TypeError
    ``volts`` is not float32 (or not numeric); a percentage or ``threads`` is
    not an integer; ``out`` is not three arrays of the results' dtypes.
ValueError
    ``volts`` has another shape or no frame; a percentage lies outside
    0..100; ``threads`` is below 1; an ``out`` array has another shape or
    layout, is read-only or shares memory with an input or another output.
)doc";

// One grey frame of 256 x 320 uint8 is 81,920 bytes, while frame_step's three results for the same
// frame take 7 x 81,920 = 573,440. A stack of T = 100 frames needs 8,192,000 bytes of grey
// results.
extern const char* const kGreyFramesDoc =
    R"doc(grey_frames(volts, brightness=100, contrast=100, *, out=None, threads=None)
--

The grey frames of the camera's frame step: frame_step(...).grey, bit for
bit, without the AD codes and scaled samples.

The AD buffer the step needs is scratch kept per thread and reused across
frames and calls, and the scaled samples are kept only piece by piece, so a
call over T frames needs the input, T x 81,920 bytes of results and a fixed
scratch. While a frame is computed, the next one's voltages are brought
into the caches; a stack streamed from memory still takes about 1.8 times
the time per frame of one in cache (docs/python.md has the figures).

Parameters
----------
volts : numpy.ndarray of float32, shape (256, 320) or (T, 256, 320)
    Detector voltages (as for frame_step).
brightness, contrast : int, 0..100
    Percentages of the grey mapping's gain and offset.
out : numpy.ndarray of uint8, optional
    The array to write the grey frames into: the input's shape, C-contiguous,
    aligned, native byte order, writeable, sharing no memory with ``volts``.
threads : int, optional
    Threads the frames are spread over (as for frame_step): None (the
    default) and at most one per CPU this process may run on.

Returns
-------
numpy.ndarray of uint8, the input's shape: ``out``, or a new array.
)doc";

// 65536 wraps to 0 because only its low 16 bits are kept. A quotient of 0.5 gives 32,768 with the
// factor 65536 and trunc(8191.5) = 8191 with 16383. Only two factors are accepted, and the default
// 65536.0 is libPalvex's variant.
extern const char* const kMapVoltageToAdDoc =
    R"doc(map_voltage_to_ad(volts, full_scale, factor=65536.0, *, out=None)
--

Voltages to 16-bit AD codes, element by element (the routine MapVotageToAD).

Each code is the low 16 bits of trunc((v / full_scale) * factor), the quotient
and the product each rounded to single precision; a NaN product or one beyond
the int32 range gives code 0. A voltage equal to ``full_scale`` gives 0 with
the factor 65536 (65536 wraps) and 16383 with the factor 16383.

Parameters
----------
volts : numpy.ndarray of float32, any shape, not empty
full_scale : float
    Full-scale voltage, rounded to single precision (3.33 gives 3.3299999237...).
factor : float
    65536.0 (libPalvex's routine) or 16383.0 (the model plug-in's copy); any
    other value is refused.
out : numpy.ndarray of uint16, optional
    The array to write the codes into: the shape of ``volts``, C-contiguous,
    aligned, native byte order, writeable, sharing no memory with ``volts``.

Returns
-------
numpy.ndarray of uint16, the shape of ``volts``: ``out``, or a new array.
)doc";

// For a 256 x 320 frame, the 5 % point is 4,096 of its 81,920 codes. With K = 1 (w = 256 at
// brightness 100), contrast 100 and low + high = 2255, C = 128 - 1127.5 = -999.5. Code 1000 then
// maps to trunc(0.5) = 0 and code 1255 to 255. At brightness 50 the same window gives K = 0.5.
extern const char* const kMapToGrey8Doc =
    R"doc(map_to_grey8(codes, brightness=100, contrast=100, *, out=None)
--

16-bit codes to 8-bit grey, stretched between the 5 % points of their
histogram (the routine Map16BitToGrey8).

All the codes of the array, taken in C order, make one histogram; the window
runs from the code where the count from below first reaches 5 % of the codes
(rounded down) to the one where the count from above does. Each byte is
trunc(code * K + C) clipped to 0..255, with K = (brightness / 100) * 256 / w
for a window of w codes and C = (contrast / 100) * (128 - K * (low + high) / 2).

Parameters
----------
codes : numpy.ndarray of uint16, any shape, not empty
    Other dtypes are refused (convert with ``codes.astype(np.uint16)``).
brightness, contrast : int, 0..100
out : numpy.ndarray of uint8, optional
    The array to write the grey bytes into: the shape of ``codes``,
    C-contiguous, aligned, native byte order, writeable, sharing no memory
    with ``codes``.

Returns
-------
numpy.ndarray of uint8, the shape of ``codes``: ``out``, or a new array.
)doc";

// A (256, 320) power with a scalar tint broadcasts to (256, 320). At about 14 us per element, that
// frame costs about 1.15 s on one thread. eta is still returned as a full array of the broadcast
// shape.
extern const char* const kSignalConvertDoc =
    R"doc(signal_convert(power, tint, *, out=None, threads=None)
--

The detector signal model (the routine SignalConvert) over arrays.

For optical power ``power`` and integration time ``tint`` it gives the
photo-electron count, the detector's output voltage and the band's
photon-to-electron factor eta (the same for every input), from the band sums
of Planck's law over 0.77..0.94 um, in single precision.

Parameters
----------
power, tint : numpy.ndarray of float32, or a number (taken as float32)
    Broadcast against each other as numpy does. A number is a Python int or
    float or a numpy integer or floating scalar; float64 arrays are refused
    (convert with ``.astype(np.float32)``).
out : tuple of three numpy.ndarray, optional
    ``(count, volts, eta)`` to write the results into: float32 arrays of the
    broadcast shape, C-contiguous, aligned, native byte order, writeable,
    sharing no memory with the inputs or each other.
threads : int, optional
    Threads the elements are spread over, as for frame_step: None (the
    default) and at most one per CPU this process may run on. The results do
    not depend on it.

Returns
-------
SignalResult
    ``(count, volts, eta)``: the arrays of ``out``, or new float32 arrays of
    the broadcast shape. Each element costs one evaluation of both band sums
    (about 14 us).
)doc";

// The call takes no arguments, hence the empty parentheses in its signature line. The level is
// fixed at the first call, so PALVEX_ISA must be set before it.
extern const char* const kProcessorLevelDoc =
    R"doc(processor_level()
--

The name of the processor level every routine runs on: "scalar"
(the portable path), "sse41", "avx2", "avx512" or "neon". The fastest level
this processor runs is chosen once per process; the environment variable
PALVEX_ISA, set before the first call, names a lower one. The results are
the same bits on every level.

Returns
-------
str
    The level's name.
)doc";

}  // namespace zentor_python
