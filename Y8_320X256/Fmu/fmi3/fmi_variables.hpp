// The rows of an FMU's variable table. One row says everything the FMI layer
// knows about a variable: what an importer reads in modelDescription.xml
// (name, value reference, type, causality, variability, dimensions, unit,
// start value, range) and where the instance keeps its values (a byte offset
// into the model's values). Get and set, start values, FMU states and their
// serialized form, and the printed modelDescription.xml all walk this table,
// so a new variable is one row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentor_fmu {

// The FMI 3.0 types a variable can have, each stored as its fmi3 C type.
enum class Type { kFloat64, kFloat32, kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kInt64, kUInt64, kBoolean };
enum class Causality { kIndependent, kInput, kOutput, kParameter };
enum class Variability { kContinuous, kDiscrete, kTunable };

struct Variable {
  const char* name;
  uint32_t vr;  // value reference
  Type type;
  Causality causality;
  Variability variability;
  // Array dimensions, outermost first; 0 ends the list (a scalar has none).
  uint32_t dimensions[2];
  // Where the values live: byte offset into the model's values, and the size
  // of that member (checked against type and dimensions at compile time).
  size_t offset;
  size_t bytes;
  const char* unit;  // nullptr: none
  // Start value of every element (nothing for the independent variable and
  // the outputs) and the declared range.
  bool has_start;
  double start;
  bool has_range;
  double min, max;
  const char* description;
};

// A unit of the model's variables, as modelDescription.xml defines it.
struct Unit {
  const char* name;
  const char* base_unit;  // the attributes of its BaseUnit element
};

// Number of values the variable holds.
inline constexpr size_t element_count(const Variable& v) {
  size_t n = 1;
  for (uint32_t d : v.dimensions) {
    if (d == 0) break;
    n *= d;
  }
  return n;
}

inline constexpr size_t dimension_count(const Variable& v) {
  size_t n = 0;
  while (n < 2 && v.dimensions[n] != 0) ++n;
  return n;
}

inline constexpr size_t type_size(Type t) {
  switch (t) {
    case Type::kFloat64: case Type::kInt64: case Type::kUInt64: return 8;
    case Type::kFloat32: case Type::kInt32: case Type::kUInt32: return 4;
    case Type::kInt16: case Type::kUInt16: return 2;
    case Type::kInt8: case Type::kUInt8: case Type::kBoolean: return 1;
  }
  return 0;
}

// The type as FMI 3.0 names it: the element of modelDescription.xml and the
// suffix of fmi3Get/fmi3Set.
inline constexpr const char* type_name(Type t) {
  switch (t) {
    case Type::kFloat64: return "Float64";
    case Type::kFloat32: return "Float32";
    case Type::kInt8: return "Int8";
    case Type::kUInt8: return "UInt8";
    case Type::kInt16: return "Int16";
    case Type::kUInt16: return "UInt16";
    case Type::kInt32: return "Int32";
    case Type::kUInt32: return "UInt32";
    case Type::kInt64: return "Int64";
    case Type::kUInt64: return "UInt64";
    case Type::kBoolean: return "Boolean";
  }
  return "?";
}

inline constexpr const char* causality_name(Causality c) {
  switch (c) {
    case Causality::kIndependent: return "independent";
    case Causality::kInput: return "input";
    case Causality::kOutput: return "output";
    case Causality::kParameter: return "parameter";
  }
  return "?";
}

inline constexpr const char* variability_name(Variability v) {
  switch (v) {
    case Variability::kContinuous: return "continuous";
    case Variability::kDiscrete: return "discrete";
    case Variability::kTunable: return "tunable";
  }
  return "?";
}

// The variable of `table` with value reference `vr`, or nullptr.
template <size_t N>
constexpr const Variable* find_in(const Variable (&table)[N], uint32_t vr) {
  for (const Variable& v : table) {
    if (v.vr == vr) return &v;
  }
  return nullptr;
}

// Whether `table` is sound for the FMI layer: unique value references, one
// scalar Float64 independent variable, every row's storage the size its type
// and dimensions need, aligned for its type, inside `values_size` bytes and
// apart from every other row's, and start values and ranges where they may be.
template <size_t N>
constexpr bool table_is_sound(const Variable (&table)[N], size_t values_size) {
  size_t independents = 0;
  for (size_t i = 0; i < N; ++i) {
    const Variable& v = table[i];
    const size_t size = element_count(v) * type_size(v.type);
    if (v.bytes != size || v.offset + size > values_size || v.offset % type_size(v.type) != 0) return false;
    if (v.causality == Causality::kIndependent) {
      ++independents;
      if (v.type != Type::kFloat64 || dimension_count(v) != 0 || v.has_start) return false;
    }
    if (v.causality == Causality::kOutput && v.has_start) return false;
    if (v.has_range && !(v.min <= v.max)) return false;
    if (v.has_range && v.has_start && !(v.start >= v.min && v.start <= v.max)) return false;
    for (size_t j = i + 1; j < N; ++j) {
      const Variable& w = table[j];
      if (v.vr == w.vr) return false;
      const size_t w_size = element_count(w) * type_size(w.type);
      if (v.offset < w.offset + w_size && w.offset < v.offset + size) return false;
    }
  }
  return independents == 1;
}

}  // namespace zentor_fmu
