// The Python arguments of the module's functions: parsed by Python's own
// parser, then each checked and converted by name. Every mistake is a
// TypeError or ValueError whose message starts with the argument's name.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace zentor_python {

namespace py = pybind11;

// str(obj), the name of obj's type, and a shape as numpy prints it, for messages.
std::string text(py::handle obj);
std::string type_name(py::handle obj);
std::string shape_text(const std::vector<py::ssize_t>& shape);
std::string shape_text(const py::array& a);
std::vector<py::ssize_t> shape_of(const py::array& a);

// Python's own argument parsing for every function of the module:
// positional or keyword arguments as `format` and `keywords` say (the
// signature in the function's docstring), a missing optional argument left
// null. False with Python's TypeError set on a mistake.
template <std::size_t Count>
bool parse_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const (&keywords)[Count],
                     std::array<PyObject*, Count - 1>& values) {
  auto* names = const_cast<char**>(keywords);
  static_assert(Count - 1 <= 5, "at most five arguments");
  return std::apply(
      [&](auto&... value) { return PyArg_ParseTupleAndKeywords(args, kwargs, format, names, &value...) != 0; },
      values);
}

// `obj` as a numpy array of element type T (float32 or uint16), as laid out
// by the caller (any strides and byte order; nothing is copied). Any other
// element type is refused, never converted: a TypeError names the argument,
// the expected dtype and what came, and tells how to convert when a
// conversion exists. A masked array is refused (its mask cannot be kept),
// and an empty array is a ValueError.
template <class T>
py::array checked_array(py::handle obj, const char* name);

// Refuses a numpy masked array given as `name`: the routines would read its
// masked elements as any other.
void refuse_masked(py::handle obj, const std::string& name);

// An integer argument in [low, high] (`fallback` when not given); a bool, a
// non-integer or a value out of range is refused with `expected` in the
// message. Values above `high` are `high` when `clamp_high` is set.
long long checked_integer(py::handle obj, const std::string& expected, long long low, long long high,
                          long long fallback, bool clamp_high = false);

// A percentage of the grey mapping: an integer 0..100 (100 when not given).
int32_t checked_percentage(py::handle obj, const char* name);

// The threads of a call of `pieces` independent pieces: `threads` (None or
// not given: the CPUs the process may run on), at most the usable CPUs and
// one per piece.
int checked_threads(py::handle obj, py::ssize_t pieces);

// A real Python number (int or float, numpy's integer and floating scalars,
// bool excluded) as a double; `expected` starts the TypeError's message.
double checked_real(py::handle obj, const std::string& expected);

// A real Python number as single precision, rounded to nearest whatever the
// caller's rounding mode. A finite value beyond the single-precision range
// is refused rather than turned into an infinity.
float checked_float32(py::handle obj, const char* name);

// Whether `obj` is a numpy scalar of a real number type (integer or floating).
bool is_numpy_real_scalar(py::handle obj);

}  // namespace zentor_python
