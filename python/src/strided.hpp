// A numpy array's elements read in C order from memory laid out any way:
// any strides (negative and zero included), any alignment, either byte order.
// Only plain memory reads: safe without the GIL while the array is held.
#pragma once

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zentor_python {

namespace py = pybind11;

// The element bits of a float32 (uint32_t) or uint16 (uint16_t) array.
template <class Bits>
Bits byte_swapped(Bits value) {
  if constexpr (sizeof(Bits) == 2) {
    return __builtin_bswap16(value);
  } else {
    static_assert(sizeof(Bits) == 4, "elements of 2 or 4 bytes");
    return __builtin_bswap32(value);
  }
}

// Whether a dtype's elements are in this processor's byte order ('=' native,
// '|' single bytes, or the explicit order that happens to be native).
inline bool in_native_byte_order(const py::dtype& dtype) {
  const char order = dtype.byteorder();
  const char native = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '<' : '>';
  return order == '=' || order == '|' || order == native;
}

class StridedArray {
 public:
  explicit StridedArray(const py::array& array)
      : data_(static_cast<const unsigned char*>(array.data())),
        shape_(array.shape(), array.shape() + array.ndim()),
        strides_(array.strides(), array.strides() + array.ndim()),
        swapped_(!in_native_byte_order(array.dtype())) {
    // A 0-d array is one row of one element.
    if (shape_.empty()) {
      shape_.push_back(1);
      strides_.push_back(array.itemsize());
    }
  }

  // Elements [first, first + count) of the array in C order, in native byte
  // order, written contiguously to `out` (an array of the element type).
  template <class Bits>
  void gather(py::ssize_t first, py::ssize_t count, void* out) const {
    auto* destination = static_cast<unsigned char*>(out);
    const py::ssize_t length = shape_.back();
    const py::ssize_t step = strides_.back();
    py::ssize_t row = first / length;
    py::ssize_t column = first % length;
    while (count > 0) {
      const unsigned char* source = row_start(row) + column * step;
      const py::ssize_t run = std::min(count, length - column);
      for (py::ssize_t i = 0; i < run; ++i, source += step) {
        Bits value;
        std::memcpy(&value, source, sizeof value);
        if (swapped_) value = byte_swapped(value);
        std::memcpy(destination, &value, sizeof value);
        destination += sizeof value;
      }
      count -= run;
      column = 0;
      ++row;
    }
  }

 private:
  // The address of row `row` (a run along the last axis), rows counted in
  // C order over the other axes.
  const unsigned char* row_start(py::ssize_t row) const {
    const unsigned char* address = data_;
    for (py::ssize_t axis = static_cast<py::ssize_t>(shape_.size()) - 2; axis >= 0; --axis) {
      address += (row % shape_[axis]) * strides_[axis];
      row /= shape_[axis];
    }
    return address;
  }

  const unsigned char* data_;
  std::vector<py::ssize_t> shape_;
  std::vector<py::ssize_t> strides_;
  bool swapped_;
};

}  // namespace zentor_python
