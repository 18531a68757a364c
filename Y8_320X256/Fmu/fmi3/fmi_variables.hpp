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

// The FMU's names stay inside its binary, whatever options an importer
// compiles the sources with; only the FMI functions are exported.
#pragma GCC visibility push(hidden)

namespace zentor_fmu {

// The FMI 3.0 types a variable can have, each with the type its elements are
// stored as (that of its fmi3 C type; a Boolean as one byte, 0 or 1): the one
// list of them. Its order numbers the types in a serialized state's layout.
#define ZENTOR_FMI3_VARIABLE_TYPES(X)                                                                \
  X(Float64, double) X(Float32, float) X(Int8, int8_t) X(UInt8, uint8_t) X(Int16, int16_t)           \
  X(UInt16, uint16_t) X(Int32, int32_t) X(UInt32, uint32_t) X(Int64, int64_t) X(UInt64, uint64_t) \
  X(Boolean, uint8_t)

enum class Type {
#define ZENTOR_FMI3_TYPE_ENUMERATOR(name, element) k##name,
  ZENTOR_FMI3_VARIABLE_TYPES(ZENTOR_FMI3_TYPE_ENUMERATOR)
#undef ZENTOR_FMI3_TYPE_ENUMERATOR
};

// visit(element{}) for the element type of `t`, and its result.
template <class Visit>
constexpr auto with_element_type(Type t, Visit visit) {
  switch (t) {
#define ZENTOR_FMI3_TYPE_CASE(name, element) \
  case Type::k##name:                        \
    return visit(element{});
    ZENTOR_FMI3_VARIABLE_TYPES(ZENTOR_FMI3_TYPE_CASE)
#undef ZENTOR_FMI3_TYPE_CASE
  }
  return visit(uint8_t{});  // not reached: every enumerator has its case
}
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

// The simulation a tool runs when it is told nothing else: modelDescription's
// DefaultExperiment.
struct DefaultExperiment {
  double start_time;
  double stop_time;
  double step_size;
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
  return with_element_type(t, [](auto element) { return sizeof element; });
}

// The type as FMI 3.0 names it: the element of modelDescription.xml and the
// suffix of fmi3Get/fmi3Set.
inline constexpr const char* type_name(Type t) {
  switch (t) {
#define ZENTOR_FMI3_TYPE_NAME(name, element) \
  case Type::k##name:                        \
    return #name;
    ZENTOR_FMI3_VARIABLE_TYPES(ZENTOR_FMI3_TYPE_NAME)
#undef ZENTOR_FMI3_TYPE_NAME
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

#pragma GCC visibility pop
