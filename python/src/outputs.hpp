// The result arrays of the module's functions: the caller's own, given as
// out= (numpy's convention) and checked here, or new ones.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zentor_python {

namespace py = pybind11;

// Whether the core can read or write `a` in place: C order, aligned, native
// byte order.
bool in_place_layout(const py::array& a);

// An array argument by name, for the checks that outputs share no memory
// with the inputs or each other.
struct NamedArray {
  std::string name;
  py::array array;
};

// The result arrays of one call, made or checked one by one in the order of
// the results: each is the caller's array from out= (exactly the dtype T
// and `shape`, C order, aligned, native byte order, writeable, not masked,
// sharing no memory with the inputs or the results before it), or a new
// array when out= is not given. A wrong type or dtype is a TypeError,
// anything else a ValueError, each naming the argument.
class Outputs {
 public:
  // `out`: the caller's out= argument (null or None: new arrays), one array
  // when `names` has one name, else a tuple of as many. `inputs`: the
  // arrays the results must not overlap.
  Outputs(py::handle out, std::vector<std::string> names, std::vector<NamedArray> inputs);

  // The next result, of element type T (uint8, uint16 or float32).
  template <class T>
  py::array next(const std::vector<py::ssize_t>& shape);

 private:
  std::vector<py::handle> given_;
  std::vector<std::string> names_;
  std::vector<NamedArray> taken_;
  std::size_t index_ = 0;
};

}  // namespace zentor_python
