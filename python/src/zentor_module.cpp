// zentor._zentor: the camera's frame step and the three conversion routines
// on numpy arrays.
//
// Every result comes from the same core as libPalvex, the model plug-in and
// the FMU (palvex_core and zentor_frame): this file only checks the Python
// arguments, lays out the arrays and calls the core with the GIL released,
// spreading the frames of a stack over threads. The core runs each call in
// its own floating-point environment and gives the caller's control register
// back exactly; the one conversion done here (a Python number to single
// precision) runs inside the same guard.
//
// The functions are plain module functions (not pybind11's function
// objects): their docstrings carry a signature that inspect.signature and
// help() read, and they are the module's own, not methods of a capsule.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/fp_env.hpp"
#include "core/palvex_core.hpp"
#include "frame_step.hpp"
#include "parallel.hpp"
#include "strided.hpp"

#ifndef ZENTOR_VERSION
#error "ZENTOR_VERSION must name the project's version"
#endif

namespace py = pybind11;
using zentor_python::FrameScratch;
using zentor_python::ScratchLease;
using zentor_python::StridedArray;

namespace {

constexpr py::ssize_t kRows = zentor::kFrameHeight;
constexpr py::ssize_t kColumns = zentor::kFrameWidth;
constexpr py::ssize_t kFrameSamples = zentor::kFrameSamples;
static_assert(kRows * kColumns == kFrameSamples, "a frame is 256 rows of 320 samples");

// Computing time between two looks at pending signals (Ctrl-C) in a long
// call made from the main thread.
constexpr std::chrono::milliseconds kSignalInterval{10};

// Elements per piece of the element-wise routines: the unit of their copies,
// of their looks at signals and, for signal_convert, of their threads.
constexpr py::ssize_t kVoltagePiece = py::ssize_t{1} << 16;
constexpr py::ssize_t kCodePiece = py::ssize_t{1} << 18;
constexpr py::ssize_t kSignalPiece = 64;

// The named tuple types of the results, made once at import and held for
// the life of the process (like a static type).
py::handle g_frame_result;
py::handle g_signal_result;

// str(obj), and the name of obj's type, for messages.
std::string text(py::handle obj) { return py::str(obj); }
std::string type_name(py::handle obj) { return text(py::type::handle_of(obj).attr("__name__")); }

std::string shape_text(const std::vector<py::ssize_t>& shape) {
  std::string s = "(";
  for (std::size_t d = 0; d < shape.size(); ++d) {
    if (d > 0) s += ", ";
    s += std::to_string(shape[d]);
  }
  if (shape.size() == 1) s += ",";
  return s + ")";
}

std::vector<py::ssize_t> shape_of(const py::array& a) {
  return std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim());
}

std::string shape_text(const py::array& a) { return shape_text(shape_of(a)); }

// Whether the core can read or write `a` in place: C order, aligned, native
// byte order.
bool in_place_layout(const py::array& a) {
  const int flags = py::detail::array_proxy(a.ptr())->flags;
  return (flags & py::array::c_style) != 0 && (flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0 &&
         zentor_python::in_native_byte_order(a.dtype());
}

bool writeable(const py::array& a) {
  return (py::detail::array_proxy(a.ptr())->flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) != 0;
}

// ---- arguments ---------------------------------------------------------------

// `obj` as a numpy array of element type T (float32 or uint16), as laid out
// by the caller (any strides and byte order; nothing is copied here). Any
// other element type is refused, never converted: a TypeError names the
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
    const bool is_array = py::isinstance<py::array>(obj);
    const std::string conversion = is_array ? std::string(name) + ".astype(np." + dtype + ")"
                                            : "np.asarray(" + std::string(name) + ", dtype=np." + dtype + ")";
    throw py::type_error(expected + ", got " + (is_array ? "" : type_name(obj) + " of ") + got + "; convert it with " +
                         conversion + " if that conversion is what you mean (it is never done implicitly)");
  }
  if (arr.size() == 0)
    throw py::value_error(std::string(name) + ": expected a non-empty array, got shape " + shape_text(arr));
  return arr;
}

// A percentage of the grey mapping: a Python integer 0..100 (100 when not given).
int32_t checked_percentage(py::handle obj, const char* name) {
  if (!obj) return 100;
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

// The threads of a call of `pieces` independent pieces: `threads` (None or
// not given: the CPUs the process may run on), at most one per piece.
int checked_threads(py::handle obj, py::ssize_t pieces) {
  const std::string expected = "threads: expected None or a positive integer";
  long long wanted = 0;
  if (!obj || obj.is_none()) {
    wanted = zentor_python::usable_cpus();
  } else {
    if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr())) throw py::type_error(expected + ", got " + type_name(obj));
    const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
    if (!value) {
      PyErr_Clear();
      throw py::type_error(expected + ", got " + type_name(obj));
    }
    int overflow = 0;
    wanted = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && wanted < 1)) throw py::value_error(expected + ", got " + text(value));
    if (overflow > 0) wanted = std::numeric_limits<long long>::max();
  }
  return static_cast<int>(std::max<long long>(1, std::min<long long>(wanted, std::min<py::ssize_t>(pieces, 1 << 16))));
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

// Whether `obj` is a numpy scalar of a real number type (integer or floating).
bool is_numpy_real_scalar(py::handle obj) {
  const py::module_ np = py::module_::import("numpy");
  return py::isinstance(obj, np.attr("integer")) || py::isinstance(obj, np.attr("floating"));
}

// A real Python number (int or float, numpy's integer and float16/32/64
// scalars included, bool excluded) as a double; `expected` starts the
// TypeError's message.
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

// ---- out= arrays ---------------------------------------------------------------

// An array argument by name, for the overlap checks of the outputs.
struct NamedArray {
  std::string name;
  py::array array;
};

// The bytes [begin, end) an array's elements lie in.
std::pair<std::uintptr_t, std::uintptr_t> byte_extent(const py::array& a) {
  auto begin = reinterpret_cast<std::uintptr_t>(a.data());
  auto end = begin + static_cast<std::uintptr_t>(a.itemsize());
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    const py::ssize_t reach = a.strides(d) * (a.shape(d) - 1);
    if (reach < 0) begin -= static_cast<std::uintptr_t>(-reach);
    else end += static_cast<std::uintptr_t>(reach);
  }
  return {begin, end};
}

bool overlap(const py::array& a, const py::array& b) {
  if (a.size() == 0 || b.size() == 0) return false;
  const auto [a_begin, a_end] = byte_extent(a);
  const auto [b_begin, b_end] = byte_extent(b);
  return a_begin < b_end && b_begin < a_end;
}

// The caller's output array `obj` for a result of element type T and shape
// `shape`, numpy's way: exactly that dtype and shape, C order, aligned,
// native byte order, writeable, and sharing no memory with `others` (the
// inputs and the outputs checked before it). A wrong type or dtype is a
// TypeError, anything else a ValueError, each naming the argument.
template <class T>
py::array checked_out(py::handle obj, const std::string& name, const std::vector<py::ssize_t>& shape,
                      const std::vector<NamedArray>& others) {
  const std::string dtype = text(py::dtype::of<T>());
  if (!py::isinstance<py::array>(obj))
    throw py::type_error(name + ": expected a numpy array of dtype " + dtype + ", got " + type_name(obj));
  const auto out = py::reinterpret_borrow<py::array>(obj);
  const py::dtype dt = out.dtype();
  if (dt.kind() != py::dtype::of<T>().kind() || dt.itemsize() != static_cast<py::ssize_t>(sizeof(T)))
    throw py::type_error(name + ": expected a numpy array of dtype " + dtype + ", got dtype " + text(dt));
  if (shape_of(out) != shape)
    throw py::value_error(name + ": expected shape " + shape_text(shape) + " (the input's), got " + shape_text(out));
  if (!in_place_layout(out))
    throw py::value_error(name + ": expected a C-contiguous, aligned array in native byte order (as numpy.empty "
                                 "makes), got another layout");
  if (!writeable(out)) throw py::value_error(name + ": expected a writeable array, got a read-only one");
  for (const NamedArray& other : others) {
    if (overlap(out, other.array)) throw py::value_error(name + ": shares memory with " + other.name);
  }
  return out;
}

// `out`, or a new array of `shape` when it is not given.
template <class T>
py::array output(py::handle out, const std::string& name, const std::vector<py::ssize_t>& shape,
                 const std::vector<NamedArray>& others) {
  if (!out || out.is_none()) return py::array_t<T>(shape);
  return checked_out<T>(out, name, shape, others);
}

// The items of an out= tuple of `count` arrays, or nulls when none is given.
std::vector<py::handle> out_items(py::handle out, std::size_t count, const std::string& expected) {
  if (!out || out.is_none()) return std::vector<py::handle>(count);
  if (!PyTuple_Check(out.ptr()) && !PyList_Check(out.ptr()))
    throw py::type_error("out: expected " + expected + ", got " + type_name(out));
  const py::sequence items = py::reinterpret_borrow<py::sequence>(out);
  if (items.size() != count)
    throw py::type_error("out: expected " + expected + ", got " + std::to_string(items.size()) + " items");
  std::vector<py::handle> handles;
  for (std::size_t i = 0; i < count; ++i) {
    handles.push_back(items[i]);
    if (handles.back().is_none()) throw py::type_error("out: expected " + expected + ", got None in it");
  }
  return handles;
}

// ---- signals -------------------------------------------------------------------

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

// ---- frames --------------------------------------------------------------------

// The checked arguments of the frame functions.
struct FrameCall {
  py::array volts;
  std::vector<py::ssize_t> shape;
  py::ssize_t frames = 0;
  int32_t brightness = 100;
  int32_t contrast = 100;
  int threads = 1;
};

FrameCall checked_frame_call(py::handle volts, py::handle brightness, py::handle contrast, py::handle threads) {
  FrameCall call;
  call.volts = checked_array<float>(volts, "volts");
  call.brightness = checked_percentage(brightness, "brightness");
  call.contrast = checked_percentage(contrast, "contrast");
  const py::ssize_t nd = call.volts.ndim();
  if (!((nd == 2 || nd == 3) && call.volts.shape(nd - 2) == kRows && call.volts.shape(nd - 1) == kColumns))
    throw py::value_error("volts: expected one frame of shape (256, 320) or a stack of shape (T, 256, 320), got shape " +
                          shape_text(call.volts));
  call.shape = shape_of(call.volts);
  call.frames = nd == 3 ? call.volts.shape(0) : 1;
  call.threads = checked_threads(threads, call.frames);
  return call;
}

// Input stacks beyond this size cannot stay in the processor's caches from
// one call to the next: their frames come from memory.
constexpr py::ssize_t kStreamedStackBytes = py::ssize_t{16} << 20;

// The input frames as the step reads them. A stack in a layout the step
// reads in place: the caller's own memory, each frame first copied into the
// worker's scratch when the stack is too large to be in cache (a plain copy
// reads memory at its full rate; the step's passes then run on cached data).
// Any other layout: each frame gathered into the worker's scratch when its
// turn comes, so a strided or byte-swapped stack needs no copy of its own.
class FrameSource {
  static constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kFrameSamples) * sizeof(float);

 public:
  explicit FrameSource(const py::array& volts)
      : direct_(in_place_layout(volts) ? static_cast<const unsigned char*>(volts.data()) : nullptr),
        streamed_(volts.nbytes() > kStreamedStackBytes),
        strided_(volts) {}

  const unsigned char* frame(py::ssize_t f, FrameScratch& scratch) const {
    float* copy = scratch.volts.get();
    if (direct_ == nullptr) {
      strided_.gather<uint32_t>(f * kFrameSamples, kFrameSamples, copy);
      return reinterpret_cast<const unsigned char*>(copy);
    }
    const unsigned char* own = direct_ + static_cast<std::size_t>(f) * kFrameBytes;
    if (!streamed_) return own;
    std::memcpy(copy, own, kFrameBytes);
    return reinterpret_cast<const unsigned char*>(copy);
  }

 private:
  const unsigned char* direct_;
  bool streamed_;
  StridedArray strided_;
};

// Runs step(frame, scratch) for every frame of `call` on its threads, with
// the GIL released, stopping at a signal.
template <class Step>
void run_frames(const FrameCall& call, const Step& step) {
  const ScratchLease scratch(call.threads);
  SignalWatch watch;
  py::gil_scoped_release release;
  zentor_python::run_parallel(
      call.frames, call.threads, [&](std::ptrdiff_t frame, int worker) { step(frame, scratch[worker]); },
      [&] { watch.poll(); });
}

template <class T>
T* elements(const py::array& a) {
  return static_cast<T*>(const_cast<void*>(a.data()));
}

py::object frame_step(py::handle volts_obj, py::handle brightness_obj, py::handle contrast_obj, py::handle out_obj,
                      py::handle threads_obj) {
  const FrameCall call = checked_frame_call(volts_obj, brightness_obj, contrast_obj, threads_obj);
  const std::vector<py::handle> outs = out_items(out_obj, 3, "a tuple of three arrays (grey, ad, scaled)");
  std::vector<NamedArray> taken{{"volts", call.volts}};
  const py::array grey = output<uint8_t>(outs[0], "out[0] (grey)", call.shape, taken);
  taken.push_back({"out[0] (grey)", grey});
  const py::array ad = output<uint16_t>(outs[1], "out[1] (ad)", call.shape, taken);
  taken.push_back({"out[1] (ad)", ad});
  const py::array scaled = output<float>(outs[2], "out[2] (scaled)", call.shape, taken);

  const FrameSource source(call.volts);
  uint8_t* g = elements<uint8_t>(grey);
  uint16_t* a = elements<uint16_t>(ad);
  float* s = elements<float>(scaled);
  run_frames(call, [&](py::ssize_t frame, FrameScratch& scratch) {
    const py::ssize_t first = frame * kFrameSamples;
    zentor::frame_step(source.frame(frame, scratch), s + first, a + first, g + first, call.brightness, call.contrast);
  });
  return g_frame_result(grey, ad, scaled);
}

py::object grey_frames(py::handle volts_obj, py::handle brightness_obj, py::handle contrast_obj, py::handle out_obj,
                       py::handle threads_obj) {
  const FrameCall call = checked_frame_call(volts_obj, brightness_obj, contrast_obj, threads_obj);
  const py::array grey = output<uint8_t>(out_obj, "out", call.shape, {{"volts", call.volts}});

  const FrameSource source(call.volts);
  uint8_t* g = elements<uint8_t>(grey);
  run_frames(call, [&](py::ssize_t frame, FrameScratch& scratch) {
    zentor::frame_step(source.frame(frame, scratch), scratch.convert.get(), scratch.ad.get(),
                       g + frame * kFrameSamples, call.brightness, call.contrast);
  });
  return grey;
}

// ---- map_voltage_to_ad -----------------------------------------------------

py::object map_voltage_to_ad(py::handle volts_obj, py::handle full_scale_obj, py::handle factor_obj,
                             py::handle out_obj) {
  const py::array volts = checked_array<float>(volts_obj, "volts");
  const float full_scale = checked_float32(full_scale_obj, "full_scale");
  const std::string expected_factor = "factor: expected 65536.0 (libPalvex) or 16383.0 (the model's copy)";
  const double factor = factor_obj ? checked_real(factor_obj, expected_factor) : palvex::kFullScaleLibrary;
  const bool model = factor == static_cast<double>(palvex::kFullScaleModel);
  if (!model && factor != static_cast<double>(palvex::kFullScaleLibrary))
    throw py::value_error(expected_factor + ", got " + text(factor_obj));
  const py::array ad = output<uint16_t>(out_obj, "out", shape_of(volts), {{"volts", volts}});

  const bool direct = in_place_layout(volts);
  const StridedArray strided(volts);
  const auto* v = static_cast<const float*>(volts.data());
  uint16_t* a = elements<uint16_t>(ad);
  const py::ssize_t n = volts.size();
  // Room for one piece of a stack the routine cannot read in place.
  std::unique_ptr<float[]> gathered(direct ? nullptr : new float[kVoltagePiece]);
  SignalWatch watch;
  {
    py::gil_scoped_release release;
    // Element i depends on voltage i alone: the array goes in pieces.
    for (py::ssize_t first = 0; first < n; first += kVoltagePiece) {
      watch.poll();
      const auto count = static_cast<int32_t>(std::min(kVoltagePiece, n - first));
      const float* piece = v + first;
      if (!direct) {
        strided.gather<uint32_t>(first, count, gathered.get());
        piece = gathered.get();
      }
      if (model) {
        palvex::map_voltage_to_ad<palvex::kFullScaleModel>(a + first, piece, full_scale, count);
      } else {
        palvex::map_voltage_to_ad<palvex::kFullScaleLibrary>(a + first, piece, full_scale, count);
      }
    }
  }
  return ad;
}

// ---- map_to_grey8 ------------------------------------------------------------

py::object map_to_grey8(py::handle codes_obj, py::handle brightness_obj, py::handle contrast_obj,
                        py::handle out_obj) {
  const py::array codes = checked_array<uint16_t>(codes_obj, "codes");
  const int32_t brightness = checked_percentage(brightness_obj, "brightness");
  const int32_t contrast = checked_percentage(contrast_obj, "contrast");
  if (codes.size() > std::numeric_limits<int32_t>::max())
    throw py::value_error("codes: expected at most 2147483647 codes (one histogram), got " +
                          std::to_string(codes.size()));
  const py::array grey = output<uint8_t>(out_obj, "out", shape_of(codes), {{"codes", codes}});

  const py::ssize_t n = codes.size();
  const bool direct = in_place_layout(codes);
  const StridedArray strided(codes);
  // All the codes make one histogram: a layout the routine cannot read is
  // gathered whole, in pieces between looks at signals.
  std::unique_ptr<uint16_t[]> gathered(direct ? nullptr : new uint16_t[static_cast<std::size_t>(n)]);
  const auto* c = direct ? static_cast<const uint16_t*>(codes.data()) : gathered.get();
  uint8_t* g = elements<uint8_t>(grey);
  SignalWatch watch;
  {
    py::gil_scoped_release release;
    for (py::ssize_t first = 0; !direct && first < n; first += kCodePiece) {
      watch.poll();
      strided.gather<uint16_t>(first, std::min(kCodePiece, n - first), gathered.get() + first);
    }
    watch.poll();
    palvex::map16_to_grey8(g, c, static_cast<int32_t>(n), brightness, contrast);
  }
  return grey;
}

// ---- signal_convert ----------------------------------------------------------

// A float32 array, or a number taken as float32 (a 0-d array): Python's int
// and float, and numpy's integer and floating scalars.
py::array float32_operand(py::handle obj, const char* name) {
  if (PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr()) || PyBool_Check(obj.ptr()) || is_numpy_real_scalar(obj)) {
    py::array_t<float> a(std::vector<py::ssize_t>{});
    *a.mutable_data() = checked_float32(obj, name);
    return a;
  }
  return checked_array<float>(obj, name);
}

py::object signal_convert(py::handle power_obj, py::handle tint_obj, py::handle out_obj, py::handle threads_obj) {
  const py::array power = float32_operand(power_obj, "power");
  const py::array tint = float32_operand(tint_obj, "tint");
  const py::module_ np = py::module_::import("numpy");
  py::object shape_obj;
  try {
    shape_obj = np.attr("broadcast_shapes")(power.attr("shape"), tint.attr("shape"));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    throw py::value_error("power, tint: shapes " + shape_text(power) + " and " + shape_text(tint) +
                          " do not broadcast together");
  }
  // Broadcast views (no copy): each element is read where it lies.
  const py::array p = np.attr("broadcast_to")(power, shape_obj);
  const py::array t = np.attr("broadcast_to")(tint, shape_obj);
  const std::vector<py::ssize_t> shape = shape_of(p);
  const py::ssize_t n = p.size();
  const std::vector<py::handle> outs = out_items(out_obj, 3, "a tuple of three arrays (count, volts, eta)");
  std::vector<NamedArray> taken{{"power", power}, {"tint", tint}};
  const py::array count = output<float>(outs[0], "out[0] (count)", shape, taken);
  taken.push_back({"out[0] (count)", count});
  const py::array volts = output<float>(outs[1], "out[1] (volts)", shape, taken);
  taken.push_back({"out[1] (volts)", volts});
  const py::array eta = output<float>(outs[2], "out[2] (eta)", shape, taken);

  const StridedArray power_elements(p);
  const StridedArray tint_elements(t);
  float* cp = elements<float>(count);
  float* vp = elements<float>(volts);
  float* ep = elements<float>(eta);
  const py::ssize_t pieces = (n + kSignalPiece - 1) / kSignalPiece;
  const int threads = checked_threads(threads_obj, pieces);
  SignalWatch watch;
  {
    py::gil_scoped_release release;
    zentor_python::run_parallel(
        pieces, threads,
        [&](std::ptrdiff_t piece, int) {
          const py::ssize_t first = piece * kSignalPiece;
          const py::ssize_t last = std::min(n, first + kSignalPiece);
          for (py::ssize_t i = first; i < last; ++i) {
            float power_value = 0.0F;
            float tint_value = 0.0F;
            power_elements.gather<uint32_t>(i, 1, &power_value);
            tint_elements.gather<uint32_t>(i, 1, &tint_value);
            palvex::signal_convert(power_value, tint_value, cp + i, vp + i, ep + i);
          }
        },
        [&] { watch.poll(); });
  }
  return g_signal_result(count, volts, eta);
}

// ---- the module's functions --------------------------------------------------

// Calls `body` and hands its result to Python, or sets Python's error from
// what it threw.
template <class Body>
PyObject* to_python(const Body& body) noexcept {
  try {
    return body().release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

// Python's own argument parsing: positional or keyword arguments as the
// signature in each docstring says, a missing optional argument left null.
template <std::size_t Count>
bool parse(PyObject* args, PyObject* kwargs, const char* format, const char* const (&keywords)[Count],
           std::array<PyObject*, Count - 1>& values) {
  auto* names = const_cast<char**>(keywords);
  static_assert(Count - 1 <= 5, "at most five arguments");
  return std::apply(
      [&](auto&... value) { return PyArg_ParseTupleAndKeywords(args, kwargs, format, names, &value...) != 0; },
      values);
}

PyObject* frame_step_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"volts", "brightness", "contrast", "out", "threads", nullptr};
  std::array<PyObject*, 5> a{};
  if (!parse(args, kwargs, "O|OO$OO:frame_step", keywords, a)) return nullptr;
  return to_python([&] { return frame_step(a[0], a[1], a[2], a[3], a[4]); });
}

PyObject* grey_frames_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"volts", "brightness", "contrast", "out", "threads", nullptr};
  std::array<PyObject*, 5> a{};
  if (!parse(args, kwargs, "O|OO$OO:grey_frames", keywords, a)) return nullptr;
  return to_python([&] { return grey_frames(a[0], a[1], a[2], a[3], a[4]); });
}

PyObject* map_voltage_to_ad_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"volts", "full_scale", "factor", "out", nullptr};
  std::array<PyObject*, 4> a{};
  if (!parse(args, kwargs, "OO|O$O:map_voltage_to_ad", keywords, a)) return nullptr;
  return to_python([&] { return map_voltage_to_ad(a[0], a[1], a[2], a[3]); });
}

PyObject* map_to_grey8_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"codes", "brightness", "contrast", "out", nullptr};
  std::array<PyObject*, 4> a{};
  if (!parse(args, kwargs, "O|OO$O:map_to_grey8", keywords, a)) return nullptr;
  return to_python([&] { return map_to_grey8(a[0], a[1], a[2], a[3]); });
}

PyObject* signal_convert_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"power", "tint", "out", "threads", nullptr};
  std::array<PyObject*, 4> a{};
  if (!parse(args, kwargs, "OO|$OO:signal_convert", keywords, a)) return nullptr;
  return to_python([&] { return signal_convert(a[0], a[1], a[2], a[3]); });
}

// Each docstring starts with the function's signature and the line "--":
// Python takes it as the signature (inspect.signature, help()).
constexpr const char* kFrameStepDoc =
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
    Threads the frames are spread over; None (the default) uses the CPUs this
    process may run on, 1 the calling thread only. The results do not
    depend on it.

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

constexpr const char* kGreyFramesDoc =
    R"doc(grey_frames(volts, brightness=100, contrast=100, *, out=None, threads=None)
--

The grey frames of the camera's frame step: frame_step(...).grey, bit for
bit, without the AD codes and scaled samples.

The conversion and AD buffers the step needs are scratch kept per thread and
reused across frames and calls, so a call over T frames needs the input,
T x 81,920 bytes of results and a fixed scratch, and its time per frame
does not grow with T.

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
    Threads the frames are spread over; None (the default) uses the CPUs this
    process may run on, 1 the calling thread only. The results do not
    depend on it.

Returns
-------
numpy.ndarray of uint8, the input's shape: ``out``, or a new array.
)doc";

constexpr const char* kMapVoltageToAdDoc =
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

constexpr const char* kMapToGrey8Doc =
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

constexpr const char* kSignalConvertDoc =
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
    Threads the elements are spread over; None (the default) uses the CPUs
    this process may run on, 1 the calling thread only. The results do not
    depend on it.

Returns
-------
SignalResult
    ``(count, volts, eta)``: the arrays of ``out``, or new float32 arrays of
    the broadcast shape. Each element costs one evaluation of both band sums
    (about 14 us).
)doc";

template <class Entry>
PyCFunction as_function(Entry entry) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

PyMethodDef g_functions[] = {
    {"frame_step", as_function(frame_step_entry), METH_VARARGS | METH_KEYWORDS, kFrameStepDoc},
    {"grey_frames", as_function(grey_frames_entry), METH_VARARGS | METH_KEYWORDS, kGreyFramesDoc},
    {"map_voltage_to_ad", as_function(map_voltage_to_ad_entry), METH_VARARGS | METH_KEYWORDS, kMapVoltageToAdDoc},
    {"map_to_grey8", as_function(map_to_grey8_entry), METH_VARARGS | METH_KEYWORDS, kMapToGrey8Doc},
    {"signal_convert", as_function(signal_convert_entry), METH_VARARGS | METH_KEYWORDS, kSignalConvertDoc},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

PYBIND11_MODULE(_zentor, m) {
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

  if (PyModule_AddFunctions(m.ptr(), g_functions) != 0) throw py::error_already_set();
}
