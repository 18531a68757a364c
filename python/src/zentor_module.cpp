// zentor._zentor: the camera's frame step and the three conversion routines
// on numpy arrays.
//
// Every result comes from the same core as libPalvex, the model plug-in and
// the FMU (palvex_core and zentor_frame): this file only checks the Python
// arguments, lays out the arrays and calls the core with the GIL released.
// The core runs each call in its own floating-point environment and gives
// the caller's MXCSR back exactly; the one conversion done here (a Python
// number to single precision) runs inside the same guard.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/fp_env.hpp"
#include "core/palvex_core.hpp"
#include "frame_step.hpp"

#ifndef ZENTOR_VERSION
#error "ZENTOR_VERSION must name the project's version"
#endif

namespace py = pybind11;

namespace {

constexpr py::ssize_t kRows = zentor::kFrameHeight;
constexpr py::ssize_t kColumns = zentor::kFrameWidth;
static_assert(kRows * kColumns == zentor::kFrameSamples, "a frame is 256 rows of 320 samples");

// Computing time between two looks at pending signals (Ctrl-C) in a long
// call made from the main thread.
constexpr std::chrono::milliseconds kSignalInterval{10};

// The named tuple types of the results, made once at import and held for
// the life of the process (like a static type).
py::handle g_frame_result;
py::handle g_signal_result;

// Native byte order, C order, aligned: what the core's pointers need.
constexpr int kNativeC = py::array::c_style | py::detail::npy_api::NPY_ARRAY_ALIGNED_;

// str(obj), and the name of obj's type, for messages.
std::string text(py::handle obj) { return py::str(obj); }
std::string type_name(py::handle obj) { return text(py::type::handle_of(obj).attr("__name__")); }

std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    if (d > 0) s += ", ";
    s += std::to_string(a.shape(d));
  }
  if (a.ndim() == 1) s += ",";
  return s + ")";
}

// `arr` in native byte order, C order and aligned: itself when it is so,
// else a copy. The only failure left is memory for the copy (ensure clears
// numpy's error, so it is raised here as MemoryError).
template <class T>
py::array native_c(py::handle arr) {
  auto result = py::array_t<T, kNativeC>::ensure(arr);
  if (!result) throw std::bad_alloc();
  return std::move(result);
}

// `obj` as a numpy array of element type T (float32 or uint16), in native
// byte order and C order (a copy only when the input is not already so).
// Any other element type is refused, never converted: a TypeError names the
// argument, the expected dtype and what came, and tells how to convert when
// a conversion exists. An empty array is refused with a ValueError.
template <class T>
py::array checked_array(py::handle obj, const char* name) {
  const py::dtype want = py::dtype::of<T>();
  const std::string dtype = text(want);
  const std::string expected = std::string(name) + ": expected a " + dtype + " array";
  if (obj.is_none()) throw py::type_error(expected + ", got None");
  py::array arr;
  try {
    arr = py::array::ensure(obj);
  } catch (py::error_already_set&) {
  }
  if (!arr) {
    PyErr_Clear();
    throw py::type_error(expected + ", got " + type_name(obj) + " that numpy cannot read as an array");
  }
  const py::dtype dt = arr.dtype();
  const char k = dt.kind();
  if (k != want.kind() || dt.itemsize() != want.itemsize()) {
    const std::string got = text(dt);
    const bool numeric = k == 'b' || k == 'i' || k == 'u' || k == 'f';
    if (!numeric) throw py::type_error(expected + ", got non-numeric data of dtype " + got);
    throw py::type_error(expected + ", got " + got + "; convert it with " + name + ".astype(np." + dtype +
                         ") if that conversion is what you mean (it is never done implicitly)");
  }
  if (arr.size() == 0)
    throw py::value_error(std::string(name) + ": expected a non-empty array, got shape " + shape_text(arr));
  // Same kind and size: only the byte order or the layout can differ, and
  // making them native and C-ordered changes no value.
  return native_c<T>(arr);
}

// A percentage of the grey mapping: a Python integer 0..100.
int32_t checked_percentage(py::handle obj, const char* name) {
  if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr()))
    throw py::type_error(std::string(name) + ": expected an integer percentage 0..100, got " + type_name(obj));
  const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
  if (!value) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + ": expected an integer percentage 0..100, got " + type_name(obj));
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || v < 0 || v > 100)
    throw py::value_error(std::string(name) + ": expected an integer percentage 0..100, got " +
                          text(value));
  return static_cast<int32_t>(v);
}

// A double rounded to single precision, to nearest, whatever the caller's
// rounding mode: the conversion runs inside the core's floating-point guard.
// Kept out of line and out of interprocedural analysis so that the
// conversion stays between the guard's two control-register writes.
[[gnu::noinline, gnu::noipa]] float round_to_float(double d) {
  palvex::FpEnvScope env(palvex::kFpExact);
  volatile double in = d;
  volatile float out = static_cast<float>(in);
  return out;
}

// A real Python number (int or float, numpy scalars included, bool
// excluded) as a double; `expected` starts the TypeError's message.
double checked_real(py::handle obj, const std::string& expected) {
  if (PyBool_Check(obj.ptr())) throw py::type_error(expected + ", got bool");
  if (PyFloat_Check(obj.ptr())) return PyFloat_AsDouble(obj.ptr());
  if (PyIndex_Check(obj.ptr())) {
    const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
    if (!value) {
      PyErr_Clear();
      throw py::type_error(expected + ", got " + type_name(obj));
    }
    const double d = PyLong_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      throw py::value_error(expected + ", got an integer beyond the float range");
    }
    return d;
  }
  // numpy's float16 and float32 scalars widen to double exactly.
  const py::module_ np = py::module_::import("numpy");
  if (py::isinstance(obj, np.attr("float16")) || py::isinstance(obj, np.attr("float32"))) {
    const double d = PyFloat_AsDouble(obj.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
  }
  throw py::type_error(expected + ", got " + type_name(obj));
}

// A real Python number as single precision, rounded to nearest. A finite
// value beyond the single-precision range is refused rather than turned into
// an infinity.
float checked_float32(py::handle obj, const char* name) {
  const std::string expected = std::string(name) + ": expected a real number (taken as float32)";
  const double d = checked_real(obj, expected);
  const float f = round_to_float(d);
  if (std::isinf(f) && !std::isinf(d))
    throw py::value_error(expected + ", got " + text(obj) + ", beyond the float32 range");
  return f;
}

std::vector<py::ssize_t> shape_of(const py::array& a) {
  return std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim());
}

// Lets a long call be stopped by a signal (Ctrl-C). Made with the GIL held;
// poll() is then called with the GIL released, between pieces of work. Only
// the main thread runs Python's signal handlers, so only a call from the
// main thread looks, and at most once per kSignalInterval: each look takes
// the GIL back, which may wait for another thread's Python code.
class SignalWatch {
 public:
  SignalWatch() {
    const py::module_ threading = py::module_::import("threading");
    main_ = threading.attr("current_thread")().is(threading.attr("main_thread")());
    next_ = Clock::now() + kSignalInterval;
  }
  // Raises KeyboardInterrupt (or what a signal handler raised) when a
  // signal is pending.
  void poll() {
    if (!main_) return;
    const auto now = Clock::now();
    if (now < next_) return;
    next_ = now + kSignalInterval;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool main_ = false;
  Clock::time_point next_;
};

// ---- frame_step --------------------------------------------------------------

py::object frame_step(py::handle volts_obj, py::handle brightness_obj, py::handle contrast_obj) {
  py::array volts = checked_array<float>(volts_obj, "volts");
  const int32_t brightness = checked_percentage(brightness_obj, "brightness");
  const int32_t contrast = checked_percentage(contrast_obj, "contrast");
  const py::ssize_t nd = volts.ndim();
  if (!((nd == 2 || nd == 3) && volts.shape(nd - 2) == kRows && volts.shape(nd - 1) == kColumns))
    throw py::value_error("volts: expected one frame of shape (256, 320) or a stack of shape (T, 256, 320), got shape " +
                          shape_text(volts));
  const py::ssize_t frames = nd == 3 ? volts.shape(0) : 1;

  py::array_t<uint8_t> grey(shape_of(volts));
  py::array_t<uint16_t> ad(shape_of(volts));
  py::array_t<float> scaled(shape_of(volts));
  const auto* in = static_cast<const unsigned char*>(volts.data());
  uint8_t* g = grey.mutable_data();
  uint16_t* a = ad.mutable_data();
  float* s = scaled.mutable_data();
  SignalWatch watch;
  {
    py::gil_scoped_release release;
    for (py::ssize_t f = 0; f < frames; ++f) {
      if (f > 0) watch.poll();
      const py::ssize_t off = f * zentor::kFrameSamples;
      zentor::frame_step(in + off * static_cast<py::ssize_t>(sizeof(float)), s + off, a + off, g + off, brightness,
                         contrast);
    }
  }
  return g_frame_result(grey, ad, scaled);
}

// ---- map_voltage_to_ad -----------------------------------------------------

py::array map_voltage_to_ad(py::handle volts_obj, py::handle full_scale_obj, py::handle factor_obj) {
  py::array volts = checked_array<float>(volts_obj, "volts");
  const float full_scale = checked_float32(full_scale_obj, "full_scale");
  const std::string expected_factor = "factor: expected 65536.0 (libPalvex) or 16383.0 (the model's copy)";
  const double factor = checked_real(factor_obj, expected_factor);
  const bool model = factor == static_cast<double>(palvex::kFullScaleModel);
  if (!model && factor != static_cast<double>(palvex::kFullScaleLibrary)) throw py::value_error(expected_factor + ", got " + text(factor_obj));

  py::array_t<uint16_t> ad(shape_of(volts));
  const auto* v = static_cast<const float*>(volts.data());
  uint16_t* a = ad.mutable_data();
  const py::ssize_t n = volts.size();
  {
    py::gil_scoped_release release;
    // The routine counts in int32; longer arrays go in pieces (element i
    // depends on voltage i alone).
    constexpr py::ssize_t kPiece = std::numeric_limits<int32_t>::max();
    for (py::ssize_t i = 0; i < n; i += kPiece) {
      const auto m = static_cast<int32_t>(std::min(kPiece, n - i));
      if (model) {
        palvex::map_voltage_to_ad<palvex::kFullScaleModel>(a + i, v + i, full_scale, m);
      } else {
        palvex::map_voltage_to_ad<palvex::kFullScaleLibrary>(a + i, v + i, full_scale, m);
      }
    }
  }
  return ad;
}

// ---- map_to_grey8 ------------------------------------------------------------

py::array map_to_grey8(py::handle codes_obj, py::handle brightness_obj, py::handle contrast_obj) {
  py::array codes = checked_array<uint16_t>(codes_obj, "codes");
  const int32_t brightness = checked_percentage(brightness_obj, "brightness");
  const int32_t contrast = checked_percentage(contrast_obj, "contrast");
  if (codes.size() > std::numeric_limits<int32_t>::max())
    throw py::value_error("codes: expected at most 2147483647 codes (one histogram), got " +
                          std::to_string(codes.size()));
  py::array_t<uint8_t> grey(shape_of(codes));
  const auto* c = static_cast<const uint16_t*>(codes.data());
  uint8_t* g = grey.mutable_data();
  const auto n = static_cast<int32_t>(codes.size());
  {
    py::gil_scoped_release release;
    palvex::map16_to_grey8(g, c, n, brightness, contrast);
  }
  return grey;
}

// ---- signal_convert ----------------------------------------------------------

// A float32 array, or a Python number taken as float32 (a 0-d array).
py::array float32_operand(py::handle obj, const char* name) {
  if (PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr()) || PyBool_Check(obj.ptr())) {
    py::array_t<float> a(std::vector<py::ssize_t>{});
    *a.mutable_data() = checked_float32(obj, name);
    return a;
  }
  return checked_array<float>(obj, name);
}

py::object signal_convert(py::handle power_obj, py::handle tint_obj) {
  py::array power = float32_operand(power_obj, "power");
  py::array tint = float32_operand(tint_obj, "tint");
  const py::module_ np = py::module_::import("numpy");
  py::object shape_obj;
  try {
    shape_obj = np.attr("broadcast_shapes")(power.attr("shape"), tint.attr("shape"));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    throw py::value_error("power, tint: shapes " + shape_text(power) + " and " + shape_text(tint) +
                          " do not broadcast together");
  }
  const py::array p = native_c<float>(np.attr("broadcast_to")(power, shape_obj));
  const py::array t = native_c<float>(np.attr("broadcast_to")(tint, shape_obj));
  const std::vector<py::ssize_t> shape = shape_of(p);
  py::array_t<float> count(shape);
  py::array_t<float> volts(shape);
  py::array_t<float> eta(shape);
  const auto* pp = static_cast<const float*>(p.data());
  const auto* tp = static_cast<const float*>(t.data());
  float* cp = count.mutable_data();
  float* vp = volts.mutable_data();
  float* ep = eta.mutable_data();
  const py::ssize_t n = p.size();
  SignalWatch watch;
  {
    py::gil_scoped_release release;
    for (py::ssize_t i = 0; i < n; ++i) {
      if (i > 0) watch.poll();
      palvex::signal_convert(pp[i], tp[i], cp + i, vp + i, ep + i);
    }
  }
  return g_signal_result(count, volts, eta);
}

}  // namespace

PYBIND11_MODULE(_zentor, m) {
  // Each docstring starts with its own signature in Python's terms.
  py::options options;
  options.disable_function_signatures();
  m.doc() =
      "The simulated infrared camera's frame step and signal conversions on numpy arrays.\n\n"
      "Every result is bit for bit what the model plug-in libZentor, the conversion library\n"
      "libPalvex and the FMU ZentorCamera give, from the same compiled routines.";
  m.attr("__version__") = ZENTOR_VERSION;
  m.attr("FRAME_SHAPE") = py::make_tuple(kRows, kColumns);

  py::module_ collections = py::module_::import("collections");
  g_frame_result = collections.attr("namedtuple")("FrameResult", py::make_tuple("grey", "ad", "scaled"),
                                                  py::arg("module") = "zentor")
                       .release();
  g_frame_result.attr("__doc__") =
      "Result of frame_step: grey (uint8), ad (uint16) and scaled (float32), each of the input's shape.";
  g_signal_result = collections.attr("namedtuple")("SignalResult", py::make_tuple("count", "volts", "eta"),
                                                   py::arg("module") = "zentor")
                        .release();
  g_signal_result.attr("__doc__") =
      "Result of signal_convert: count, volts and eta (float32), each of the broadcast shape.";
  m.attr("FrameResult") = g_frame_result;
  m.attr("SignalResult") = g_signal_result;

  m.def("frame_step", &frame_step, py::arg("volts"), py::arg("brightness") = 100, py::arg("contrast") = 100,
        R"doc(frame_step(volts, brightness=100, contrast=100) -> FrameResult

The camera's frame step on one frame or a stack of frames.

Each frame of 256 x 320 detector voltages is limited to 0..3.3 V, scaled to
0..16383 (``scaled``), mapped to 16-bit AD codes at the full-scale voltage 3.33
with the model's factor 16383 (``ad``; codes keep their low 16 bits), and
stretched into 8-bit grey between the 5 % points of its histogram (``grey``).
At brightness and contrast 100 each frame is bit for bit what the plug-in's
``run`` and the FMU's step give. Frames are independent of each other.

Parameters
----------
volts : numpy.ndarray of float32, shape (256, 320) or (T, 256, 320)
    Detector voltages. Other dtypes are refused: convert a float64 array with
    ``volts.astype(np.float32)`` if rounding it to single precision is intended.
    Any strides and byte order are accepted. NaN, infinite and subnormal
    samples are ordinary input.
brightness, contrast : int, 0..100
    Percentages of the grey mapping's gain and offset.

Returns
-------
FrameResult
    ``(grey, ad, scaled)``: new arrays of dtype uint8, uint16 and float32, each
    of the input's shape.

Raises
------
TypeError
    ``volts`` is not float32 (or not numeric); a percentage is not an integer.
ValueError
    ``volts`` has another shape or no frame; a percentage lies outside 0..100.
)doc");

  m.def("map_voltage_to_ad", &map_voltage_to_ad, py::arg("volts"), py::arg("full_scale"),
        py::arg("factor") = 65536.0,
        R"doc(map_voltage_to_ad(volts, full_scale, factor=65536.0) -> numpy.ndarray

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

Returns
-------
numpy.ndarray of uint16, the shape of ``volts``.
)doc");

  m.def("map_to_grey8", &map_to_grey8, py::arg("codes"), py::arg("brightness") = 100, py::arg("contrast") = 100,
        R"doc(map_to_grey8(codes, brightness=100, contrast=100) -> numpy.ndarray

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

Returns
-------
numpy.ndarray of uint8, the shape of ``codes``.
)doc");

  m.def("signal_convert", &signal_convert, py::arg("power"), py::arg("tint"),
        R"doc(signal_convert(power, tint) -> SignalResult

The detector signal model (the routine SignalConvert) over arrays.

For optical power ``power`` and integration time ``tint`` it gives the
photo-electron count, the detector's output voltage and the band's
photon-to-electron factor eta (the same for every input), from the band sums
of Planck's law over 0.77..0.94 um, in single precision.

Parameters
----------
power, tint : numpy.ndarray of float32, or a Python number (taken as float32)
    Broadcast against each other as numpy does. float64 arrays are refused
    (convert with ``.astype(np.float32)``).

Returns
-------
SignalResult
    ``(count, volts, eta)``: new float32 arrays of the broadcast shape. Each
    element costs one evaluation of both band sums (about 14 us).
)doc");
}
