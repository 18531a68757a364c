/*
 * Makes or checks the result arrays of one call. The constructor splits the caller's out= argument
 * into one handle per result and relabels each result's name for error messages. Each next<T> call
 * then takes the next handle, in result order. It returns a new array when there is none.
 * Otherwise it checks type, dtype, shape, layout, writeability and overlap with the inputs and
 * earlier results, and records the accepted array in taken_. Calling next more times than there
 * are names throws std::out_of_range from given_.at.
 */
#include "outputs.hpp"

#include <cstdint>
#include <utility>

#include "arguments.hpp"
#include "strided.hpp"

namespace zentor_python {

// Reads numpy's flag bits straight from the array object, without any Python call.
bool in_place_layout(const py::array& a) {
  const int flags = py::detail::array_proxy(a.ptr())->flags;
  return (flags & py::array::c_style) != 0 && (flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0 &&
         in_native_byte_order(a.dtype());
}

namespace {

bool writeable(const py::array& a) {
  return (py::detail::array_proxy(a.ptr())->flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) != 0;
}

// The bytes [begin, end) an array's elements lie in.
std::pair<std::uintptr_t, std::uintptr_t> byte_extent(const py::array& a) {
  // The extent starts as the first element's bytes and widens by each axis's reach, downward for
  // negative strides. Example: shape (3,), stride -4, itemsize 4, data at 100 gives reach -8, so
  // the extent is [92, 104).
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
  // Required, not just a shortcut: a zero-length axis would give shape - 1 = -1 and a bogus reach.
  if (a.size() == 0 || b.size() == 0) return false;
  const auto [a_begin, a_end] = byte_extent(a);
  const auto [b_begin, b_end] = byte_extent(b);
  // Compares extents only, so two interleaved strided views with no common element still count as
  // overlapping.
  return a_begin < b_end && b_begin < a_end;
}

// "a tuple of three arrays (grey, ad, scaled)" for three names.
std::string tuple_of(const std::vector<std::string>& names) {
  static const char* const counts[] = {"", "one", "two", "three"};
  std::string s = std::string("a tuple of ") + counts[names.size()] + " arrays (";
  for (std::size_t i = 0; i < names.size(); ++i) s += (i > 0 ? ", " : "") + names[i];
  return s + ")";
}

}  // namespace

Outputs::Outputs(py::handle out, std::vector<std::string> names, std::vector<NamedArray> inputs)
    : given_(names.size()), names_(std::move(names)), taken_(std::move(inputs)) {
  // Leaves every handle in given_ null, so each next<T> makes a new array.
  if (!out || out.is_none()) return;
  if (names_.size() == 1) {
    given_[0] = out;
    names_[0] = "out";
    return;
  }
  const std::string expected = tuple_of(names_);
  if (!PyTuple_Check(out.ptr())) throw py::type_error("out: expected " + expected + ", got " + type_name(out));
  const py::tuple items = py::reinterpret_borrow<py::tuple>(out);
  if (items.size() != names_.size())
    throw py::type_error("out: expected " + expected + ", got " + std::to_string(items.size()) + " items");
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (items[i].is_none()) throw py::type_error("out: expected " + expected + ", got None in it");
    given_[i] = items[i];
    names_[i] = "out[" + std::to_string(i) + "] (" + names_[i] + ")";
  }
}

template <class T>
py::array Outputs::next(const std::vector<py::ssize_t>& shape) {
  const py::handle obj = given_.at(index_);
  const std::string name = names_[index_];
  ++index_;
  if (!obj) return py::array_t<T>(shape);

  const std::string dtype = text(py::dtype::of<T>());
  if (!py::isinstance<py::array>(obj))
    throw py::type_error(name + ": expected a numpy array of dtype " + dtype + ", got " + type_name(obj));
  refuse_masked(obj, name);
  const auto out = py::reinterpret_borrow<py::array>(obj);
  const py::dtype dt = out.dtype();
  // Kind and size are compared rather than the whole dtype, so a byte-swapped dtype passes here
  // and is refused by in_place_layout below.
  if (dt.kind() != py::dtype::of<T>().kind() || dt.itemsize() != static_cast<py::ssize_t>(sizeof(T)))
    throw py::type_error(name + ": expected a numpy array of dtype " + dtype + ", got dtype " + text(dt));
  if (shape_of(out) != shape)
    throw py::value_error(name + ": expected shape " + shape_text(shape) + " (the input's), got " + shape_text(out));
  if (!in_place_layout(out))
    throw py::value_error(name + ": expected a C-contiguous, aligned array in native byte order (as numpy.empty "
                                 "makes), got another layout");
  if (!writeable(out)) throw py::value_error(name + ": expected a writeable array, got a read-only one");
  for (const NamedArray& other : taken_) {
    if (overlap(out, other.array)) throw py::value_error(name + ": shares memory with " + other.name);
  }
  // Later results are checked against this one too.
  taken_.push_back({name, out});
  return out;
}

// next<T> is defined here, so only these three element types link.
template py::array Outputs::next<uint8_t>(const std::vector<py::ssize_t>&);
template py::array Outputs::next<uint16_t>(const std::vector<py::ssize_t>&);
template py::array Outputs::next<float>(const std::vector<py::ssize_t>&);

}  // namespace zentor_python
