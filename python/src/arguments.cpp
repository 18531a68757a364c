/*
 * Checks Python arguments and converts them to C++ values, raising each mistake as a TypeError or
 * ValueError that names the argument. checked_array, checked_integer and checked_real are the base
 * checks. The percentage, thread and float32 readers add defaults, ranges and rounding on top of
 * them, and the text helpers format what arrived for the messages. Dtypes must match exactly, and
 * numbers are never silently narrowed.
 */
#include "arguments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fp_env.hpp"
#include "helper_pool.hpp"

namespace zentor_python {

std::string text(py::handle obj) { return py::str(obj); }

std::string type_name(py::handle obj) { return text(py::type::handle_of(obj).attr("__name__")); }

std::string shape_text(const std::vector<py::ssize_t>& shape) {
  std::string s = "(";
  for (std::size_t d = 0; d < shape.size(); ++d) {
    if (d > 0) s += ", ";
    s += std::to_string(shape[d]);
  }
  // One dimension gets a trailing comma, as in Python's tuples: {5} prints (5,), and {2, 3} prints
  // (2, 3).
  if (shape.size() == 1) s += ",";
  return s + ")";
}

std::vector<py::ssize_t> shape_of(const py::array& a) {
  return std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim());
}

std::string shape_text(const py::array& a) { return shape_text(shape_of(a)); }

void refuse_masked(py::handle obj, const std::string& name) {
  // numpy.ma is imported on each call, and the isinstance test refuses subclasses of MaskedArray
  // too.
  const py::module_ ma = py::module_::import("numpy.ma");
  if (py::isinstance(obj, ma.attr("MaskedArray")))
    throw py::type_error(name + ": expected a plain numpy array, got a masked array, whose mask would be "
                                "ignored; pass " + name + ".filled(value) or " + name + ".data if that is meant");
}

template <class T>
py::array checked_array(py::handle obj, const char* name) {
  const py::dtype want = py::dtype::of<T>();
  const std::string dtype = text(want);
  const std::string expected = std::string(name) + ": expected a " + dtype + " array";
  if (obj.is_none()) throw py::type_error(expected + ", got None");
  refuse_masked(obj, name);
  py::array arr;
  try {
    // ensure may throw or return a null array for an object numpy cannot convert; both cases end
    // in the TypeError below.
    arr = py::array::ensure(obj);
  } catch (py::error_already_set&) {
  }
  if (!arr) {
    PyErr_Clear();
    throw py::type_error(expected + ", got " + type_name(obj) + " that numpy cannot read as an array");
  }
  const py::dtype dt = arr.dtype();
  const char k = dt.kind();
  // Kind and item size are compared, not byte order: a big-endian float32 passes, while a float64
  // (kind f, size 8) is refused.
  if (k != want.kind() || dt.itemsize() != want.itemsize()) {
    const std::string got = text(dt);
    const bool numeric = k == 'b' || k == 'i' || k == 'u' || k == 'f';
    if (!numeric) throw py::type_error(expected + ", got non-numeric data of dtype " + got);
    const bool is_array = py::isinstance<py::array>(obj);
    // For the name volts and a float32 target, an ndarray gets volts.astype(np.float32) and a list
    // gets np.asarray(volts, dtype=np.float32).
    const std::string conversion = is_array ? std::string(name) + ".astype(np." + dtype + ")"
                                            : "np.asarray(" + std::string(name) + ", dtype=np." + dtype + ")";
    throw py::type_error(expected + ", got " + (is_array ? "" : type_name(obj) + " of ") + got + "; convert it with " +
                         conversion + " if that conversion is what you mean (it is never done implicitly)");
  }
  if (arr.size() == 0)
    throw py::value_error(std::string(name) + ": expected a non-empty array, got shape " + shape_text(arr));
  return arr;
}

// The template is defined in this file, so these two element types are the only ones other files
// can link against.
template py::array checked_array<float>(py::handle, const char*);
template py::array checked_array<uint16_t>(py::handle, const char*);

long long checked_integer(py::handle obj, const std::string& expected, long long low, long long high,
                          long long fallback, bool clamp_high) {
  if (!obj || obj.is_none()) return fallback;
  // bool is refused although it subclasses int; PyIndex_Check admits int and anything with
  // __index__, such as numpy integer scalars.
  if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr())) throw py::type_error(expected + ", got " + type_name(obj));
  const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
  if (!value) {
    PyErr_Clear();
    throw py::type_error(expected + ", got " + type_name(obj));
  }
  int overflow = 0;
  // overflow is -1 below and +1 above the long long range, with v then -1, so the flag's sign
  // picks the branch.
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && v < low)) throw py::value_error(expected + ", got " + text(value));
  if (overflow > 0 || v > high) {
    if (!clamp_high) throw py::value_error(expected + ", got " + text(value));
    return high;
  }
  return v;
}

int32_t checked_percentage(py::handle obj, const char* name) {
  // An explicit None is refused here, while a missing argument (null) falls through to the default
  // 100.
  if (obj && obj.is_none())
    throw py::type_error(std::string(name) + ": expected an integer percentage 0..100, got NoneType");
  return static_cast<int32_t>(
      checked_integer(obj, std::string(name) + ": expected an integer percentage 0..100", 0, 100, 100));
}

int checked_threads(py::handle obj, py::ssize_t pieces) {
  const std::string expected = "threads: expected None or a positive integer";
  // Fallback 0 marks threads as not given. Clamping turns a huge int into the long long maximum,
  // which the CPUs then bound.
  long long threads = checked_integer(obj, expected, 1, std::numeric_limits<long long>::max(), 0, true);
  // The CPUs are asked for (a system call) only where they bound the count.
  if (threads != 1 && pieces > 1) {
    const long long cpus = usable_cpus();
    threads = threads == 0 ? cpus : std::min(threads, cpus);
  }
  // For example, threads 8, 4 usable CPUs and 3 pieces give 3; zero pieces still give 1.
  return static_cast<int>(std::max<long long>(1, std::min<long long>(threads, pieces)));
}

namespace {

// A double rounded to single precision, to nearest, whatever the caller's
// rounding mode: the conversion runs inside the core's floating-point guard.
// Kept out of line and out of interprocedural analysis so that the
// conversion stays between the guard's two control-register writes.
[[gnu::noinline, gnu::noipa]] float round_to_float(double d) {
  palvex::FpEnvScope env(palvex::kFpExact);
  // The volatile input and output force a run-time conversion, which a constant argument would
  // otherwise let the compiler fold.
  volatile double in = d;
  volatile float out = static_cast<float>(in);
  return out;
}

}  // namespace

bool is_numpy_real_scalar(py::handle obj) {
  const py::module_ np = py::module_::import("numpy");
  return py::isinstance(obj, np.attr("integer")) || py::isinstance(obj, np.attr("floating"));
}

double checked_real(py::handle obj, const std::string& expected) {
  if (PyBool_Check(obj.ptr())) throw py::type_error(expected + ", got bool");
  // numpy float64 scalars subclass Python float, so they are read here.
  if (PyFloat_Check(obj.ptr())) return PyFloat_AsDouble(obj.ptr());
  if (PyIndex_Check(obj.ptr())) {
    const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
    if (!value) {
      PyErr_Clear();
      throw py::type_error(expected + ", got " + type_name(obj));
    }
    const double d = PyLong_AsDouble(value.ptr());
    // PyLong_AsDouble returns -1.0 with OverflowError set for an int beyond the double range; a
    // genuine -1 leaves no error set.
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

float checked_float32(py::handle obj, const char* name) {
  const std::string expected = std::string(name) + ": expected a real number (taken as float32)";
  const double d = checked_real(obj, expected);
  const float f = round_to_float(d);
  // Only a finite input that rounds to infinity is refused: 1e39 is refused, while inf and NaN
  // pass through.
  if (std::isinf(f) && !std::isinf(d))
    throw py::value_error(expected + ", got " + text(obj) + ", beyond the float32 range");
  return f;
}

}  // namespace zentor_python
