// zentor._zentor: the camera's frame step and the three conversion routines
// on numpy arrays.
//
// Every result comes from the same core as libPalvex, the model plug-in and
// the FMU (palvex_core and zentor_frame): this file lays out the arrays and
// calls the core with the GIL released, spreading the frames of a stack over
// threads; arguments.hpp checks the arguments, outputs.hpp the out= arrays,
// docstrings.cpp holds the documentation. The core runs each call in its
// own floating-point environment and gives the caller's control register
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
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "core/kernels.hpp"
#include "core/palvex_core.hpp"
#include "docstrings.hpp"
#include "frame_scratch.hpp"
#include "frame_step.hpp"
#include "helper_pool.hpp"
#include "outputs.hpp"
#include "released_gil.hpp"
#include "strided.hpp"

#ifndef ZENTOR_VERSION
#error "ZENTOR_VERSION must name the project's version"
#endif

namespace py = pybind11;
using namespace zentor_python;

namespace {

constexpr py::ssize_t kRows = zentor::kFrameHeight;
constexpr py::ssize_t kColumns = zentor::kFrameWidth;
constexpr py::ssize_t kFrameSamples = zentor::kFrameSamples;
static_assert(kRows * kColumns == kFrameSamples, "a frame is 256 rows of 320 samples");

// Elements per piece of the element-wise routines: the unit of their copies,
// of their looks for Ctrl-C and, for signal_convert, of their threads.
constexpr py::ssize_t kVoltagePiece = py::ssize_t{1} << 16;
constexpr py::ssize_t kCodePiece = py::ssize_t{1} << 18;
constexpr py::ssize_t kSignalConvertPiece = 64;

// The least work a call is watched for Ctrl-C over (InterruptWatch), some
// 2 ms and more; a shorter call returns to Python, which runs the signal
// handlers, about as soon. In frames (some 25 us each) and pieces of each
// routine (kSignalConvertPiece elements take about 1 ms).
constexpr py::ssize_t kWatchedFrames = 64;
constexpr py::ssize_t kWatchedVoltagePieces = 32;
constexpr py::ssize_t kWatchedCodePieces = 8;
constexpr py::ssize_t kWatchedSignalConvertPieces = 2;

// The named tuple types of the results, made once at import and held for
// the life of the process (like a static type).
py::handle g_frame_result;
py::handle g_signal_result;

template <class T>
T* elements(const py::array& a) {
  return static_cast<T*>(const_cast<void*>(a.data()));
}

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

// The input frames as the step reads them. A stack in a layout the step
// reads in place: the caller's own memory, and the step brings each
// thread's next frame into the caches while it computes the current one.
// Any other layout: each frame gathered into the worker's scratch when its
// turn comes (a strided or byte-swapped stack needs no copy of its own).
class FrameSource {
  static constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kFrameSamples) * sizeof(float);

 public:
  FrameSource(const py::array& volts, py::ssize_t frames)
      : direct_(in_place_layout(volts) ? static_cast<const unsigned char*>(volts.data()) : nullptr),
        frames_(frames),
        strided_(volts) {}

  const unsigned char* frame(py::ssize_t f, FrameScratch& scratch) const {
    if (direct_ != nullptr) return direct_ + static_cast<std::size_t>(f) * kFrameBytes;
    float* copy = scratch.volts.get();
    strided_.gather<uint32_t>(f * kFrameSamples, kFrameSamples, copy);
    return reinterpret_cast<const unsigned char*>(copy);
  }

  // Frame f's voltages where the step is to bring them in ahead, or null
  // when there is no such frame or it is gathered when its turn comes.
  const unsigned char* ahead(py::ssize_t f) const {
    if (direct_ == nullptr || f >= frames_) return nullptr;
    return direct_ + static_cast<std::size_t>(f) * kFrameBytes;
  }

 private:
  const unsigned char* direct_;
  py::ssize_t frames_;
  StridedArray strided_;
};

// Runs step(frame, next, scratch) for every frame of `call` on its threads,
// `next` being the frame the thread steps after it, with the GIL released,
// stopping at Ctrl-C.
template <class Step>
void run_frames(const FrameCall& call, const Step& step) {
  const ScratchLease scratch(call.threads);
  InterruptWatch watch(call.frames >= kWatchedFrames);
  const ReleasedGil released;
  run_parallel(
      call.frames, call.threads,
      [&](std::ptrdiff_t frame, std::ptrdiff_t next, int worker) { step(frame, next, scratch[worker]); },
      [&] { watch.poll(); });
}

py::object frame_step_of_stack(py::handle volts_obj, py::handle brightness_obj, py::handle contrast_obj, py::handle out_obj,
                              py::handle threads_obj) {
  const FrameCall call = checked_frame_call(volts_obj, brightness_obj, contrast_obj, threads_obj);
  Outputs outputs(out_obj, {"grey", "ad", "scaled"}, {{"volts", call.volts}});
  const py::array grey = outputs.next<uint8_t>(call.shape);
  const py::array ad = outputs.next<uint16_t>(call.shape);
  const py::array scaled = outputs.next<float>(call.shape);

  const FrameSource source(call.volts, call.frames);
  uint8_t* g = elements<uint8_t>(grey);
  uint16_t* a = elements<uint16_t>(ad);
  float* s = elements<float>(scaled);
  run_frames(call, [&](py::ssize_t frame, py::ssize_t next, FrameScratch& scratch) {
    const py::ssize_t first = frame * kFrameSamples;
    zentor::frame_step(nullptr, source.frame(frame, scratch), source.ahead(next), s + first, a + first, g + first,
                       zentor::kFrameSamples, call.brightness, call.contrast);
  });
  return g_frame_result(grey, ad, scaled);
}

py::object grey_frames(py::handle volts_obj, py::handle brightness_obj, py::handle contrast_obj, py::handle out_obj,
                       py::handle threads_obj) {
  const FrameCall call = checked_frame_call(volts_obj, brightness_obj, contrast_obj, threads_obj);
  const py::array grey = Outputs(out_obj, {"grey"}, {{"volts", call.volts}}).next<uint8_t>(call.shape);

  const FrameSource source(call.volts, call.frames);
  uint8_t* g = elements<uint8_t>(grey);
  run_frames(call, [&](py::ssize_t frame, py::ssize_t next, FrameScratch& scratch) {
    zentor::frame_step(nullptr, source.frame(frame, scratch), source.ahead(next), nullptr, scratch.ad.get(),
                       g + frame * kFrameSamples, zentor::kFrameSamples, call.brightness, call.contrast);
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
  const py::array ad = Outputs(out_obj, {"ad"}, {{"volts", volts}}).next<uint16_t>(shape_of(volts));

  const bool direct = in_place_layout(volts);
  const StridedArray strided(volts);
  const auto* v = static_cast<const float*>(volts.data());
  uint16_t* a = elements<uint16_t>(ad);
  const py::ssize_t n = volts.size();
  // Room for one piece of a stack the routine cannot read in place.
  std::unique_ptr<float[]> gathered(direct ? nullptr : new float[kVoltagePiece]);
  InterruptWatch watch((n + kVoltagePiece - 1) / kVoltagePiece >= kWatchedVoltagePieces);
  {
    const ReleasedGil released;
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
  const py::array grey = Outputs(out_obj, {"grey"}, {{"codes", codes}}).next<uint8_t>(shape_of(codes));

  const py::ssize_t n = codes.size();
  const bool direct = in_place_layout(codes);
  const StridedArray strided(codes);
  // All the codes make one histogram: a layout the routine cannot read is
  // gathered whole, in pieces between looks for Ctrl-C.
  std::unique_ptr<uint16_t[]> gathered(direct ? nullptr : new uint16_t[static_cast<std::size_t>(n)]);
  const auto* c = direct ? static_cast<const uint16_t*>(codes.data()) : gathered.get();
  uint8_t* g = elements<uint8_t>(grey);
  InterruptWatch watch(!direct && (n + kCodePiece - 1) / kCodePiece >= kWatchedCodePieces);
  {
    const ReleasedGil released;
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
  Outputs outputs(out_obj, {"count", "volts", "eta"}, {{"power", power}, {"tint", tint}});
  const py::array count = outputs.next<float>(shape);
  const py::array volts = outputs.next<float>(shape);
  const py::array eta = outputs.next<float>(shape);

  const StridedArray power_elements(p);
  const StridedArray tint_elements(t);
  float* cp = elements<float>(count);
  float* vp = elements<float>(volts);
  float* ep = elements<float>(eta);
  const py::ssize_t pieces = (n + kSignalConvertPiece - 1) / kSignalConvertPiece;
  const int threads = checked_threads(threads_obj, pieces);
  InterruptWatch watch(pieces >= kWatchedSignalConvertPieces);
  {
    const ReleasedGil released;
    run_parallel(
        pieces, threads,
        [&](std::ptrdiff_t piece, std::ptrdiff_t, int) {
          const py::ssize_t first = piece * kSignalConvertPiece;
          const py::ssize_t last = std::min(n, first + kSignalConvertPiece);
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

PyObject* frame_step_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"volts", "brightness", "contrast", "out", "threads", nullptr};
  std::array<PyObject*, 5> a{};
  if (!parse_arguments(args, kwargs, "O|OO$OO:frame_step", keywords, a)) return nullptr;
  return to_python([&] { return frame_step_of_stack(a[0], a[1], a[2], a[3], a[4]); });
}

PyObject* grey_frames_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"volts", "brightness", "contrast", "out", "threads", nullptr};
  std::array<PyObject*, 5> a{};
  if (!parse_arguments(args, kwargs, "O|OO$OO:grey_frames", keywords, a)) return nullptr;
  return to_python([&] { return grey_frames(a[0], a[1], a[2], a[3], a[4]); });
}

PyObject* map_voltage_to_ad_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"volts", "full_scale", "factor", "out", nullptr};
  std::array<PyObject*, 4> a{};
  if (!parse_arguments(args, kwargs, "OO|O$O:map_voltage_to_ad", keywords, a)) return nullptr;
  return to_python([&] { return map_voltage_to_ad(a[0], a[1], a[2], a[3]); });
}

PyObject* map_to_grey8_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"codes", "brightness", "contrast", "out", nullptr};
  std::array<PyObject*, 4> a{};
  if (!parse_arguments(args, kwargs, "O|OO$O:map_to_grey8", keywords, a)) return nullptr;
  return to_python([&] { return map_to_grey8(a[0], a[1], a[2], a[3]); });
}

PyObject* signal_convert_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"power", "tint", "out", "threads", nullptr};
  std::array<PyObject*, 4> a{};
  if (!parse_arguments(args, kwargs, "OO|$OO:signal_convert", keywords, a)) return nullptr;
  return to_python([&] { return signal_convert(a[0], a[1], a[2], a[3]); });
}

PyObject* processor_level_entry(PyObject*, PyObject*) {
  return to_python([] { return py::str(palvex::active_level_name()); });
}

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
    {"processor_level", as_function(processor_level_entry), METH_NOARGS, kProcessorLevelDoc},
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
  watch_interpreter_exit();
}
