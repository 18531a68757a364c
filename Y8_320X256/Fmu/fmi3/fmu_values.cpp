// Getting and setting values by value reference, through the model's
// variable table.
//
// A request names value references and gives (or asks for) exactly as many
// values as they hold, arrays flat, row by row. It is checked as a whole
// before anything is read or written: unknown value references, a type
// other than the function's, setting an output or the independent variable,
// a wrong number of values, and values outside a variable's declared range
// are refused with fmi3Error, and the instance keeps its values.
#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
#define __USE_MINGW_ANSI_STDIO 1
#endif
#define ZENTOR_FMI3_DECLARE_FUNCTIONS
#include "fmi3_api.h"

#include <cstring>
#include <type_traits>

#include "fmu_instances.hpp"

namespace zentor_fmu {
namespace {

// Every variable has a value from instantiation on (start values, outputs
// zero until the first step); inputs and tunable parameters can be set until
// the simulation terminates.
constexpr unsigned kGetModes = kAnyMode;
constexpr unsigned kSetModes = modes(Mode::kInstantiated, Mode::kInitialization, Mode::kStep);

// The C type of a get/set function and, when the FMI layer stores variables
// of it, their type in the table.
struct Access {
  const char* type_name;  // as in the function name: "Float32", "Binary", ...
  bool has_variables;
  Type type;
};

constexpr Access stored(Type type) { return {type_name(type), true, type}; }
constexpr Access not_stored(const char* name) { return {name, false, Type::kFloat64}; }

// Checks one get or set request before anything is read or written.
fmi3Status check_request(const Instance& in, const char* fn, const Access& a, bool set,
                         const fmi3ValueReference* vrs, size_t nvr, size_t n_values, bool values_given) {
  if (nvr > 0 && vrs == nullptr) return fail(in, fn, "%zu value references but no array of them", nvr);
  size_t total = 0;
  for (size_t i = 0; i < nvr; ++i) {
    const Variable* var = find_variable(vrs[i]);
    if (var == nullptr) return fail(in, fn, "unknown value reference %u", vrs[i]);
    if (!a.has_variables || var->type != a.type) {
      return fail(in, fn, "value reference %u (%s) is of type %s, not %s", vrs[i], var->name,
                  type_name(var->type), a.type_name);
    }
    if (set && (var->causality == Causality::kOutput || var->causality == Causality::kIndependent)) {
      return fail(in, fn, "%s (value reference %u) cannot be set: it is %s", var->name, vrs[i],
                  var->causality == Causality::kOutput ? "an output" : "the independent variable");
    }
    total += element_count(*var);
  }
  if (n_values != total) {
    return fail(in, fn, "%zu values given for value references that hold %zu", n_values, total);
  }
  if (total > 0 && !values_given) return fail(in, fn, "%zu values requested but no array for them", total);
  return fmi3OK;
}

template <class T>
fmi3Status get_values(fmi3Instance instance, const char* fn, const Access& a, const fmi3ValueReference* vrs,
                      size_t nvr, T* values, size_t n_values) {
  return with_instance(instance, fn, kGetModes, [&](Instance& in) {
    const fmi3Status checked = check_request(in, fn, a, false, vrs, nvr, n_values, values != nullptr);
    if (checked != fmi3OK) return checked;
    for (size_t i = 0, at = 0; i < nvr; ++i) {
      const Variable& var = *find_variable(vrs[i]);
      std::memcpy(values + at, storage_of(in.now.values, var), var.bytes);
      at += element_count(var);
    }
    return fmi3OK;
  });
}

template <class T>
fmi3Status set_values(fmi3Instance instance, const char* fn, const Access& a, const fmi3ValueReference* vrs,
                      size_t nvr, const T* values, size_t n_values) {
  return with_instance(instance, fn, kSetModes, [&](Instance& in) {
    const fmi3Status checked = check_request(in, fn, a, true, vrs, nvr, n_values, values != nullptr);
    if (checked != fmi3OK) return checked;
    // Declared ranges first, so that a refused call changes nothing.
    for (size_t i = 0, at = 0; i < nvr; ++i) {
      const Variable& var = *find_variable(vrs[i]);
      const size_t n = element_count(var);
      if (!values_valid(var, values + at, n)) {
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
          for (size_t k = 0; k < n; ++k) {
            if (!values_valid(var, values + at + k, 1)) {
              return fail(in, fn, "%s = %lld is outside its range %.17g to %.17g", var.name,
                          static_cast<long long>(values[at + k]), var.min, var.max);
            }
          }
        }
        return fail(in, fn, "a value of %s is outside its range %.17g to %.17g", var.name, var.min, var.max);
      }
      at += n;
    }
    for (size_t i = 0, at = 0; i < nvr; ++i) {
      const Variable& var = *find_variable(vrs[i]);
      std::memcpy(storage_of(in.now.values, var), values + at, var.bytes);
      at += element_count(var);
    }
    return fmi3OK;
  });
}

// The types the table has no variables of (String, Binary, Clock): a request
// is checked like any other, so an empty one succeeds and any other is
// refused with its reason.
fmi3Status check_only(fmi3Instance instance, const char* fn, const char* type, bool set,
                      const fmi3ValueReference* vrs, size_t nvr, size_t n_values, bool values_given) {
  return with_instance(instance, fn, set ? kSetModes : kGetModes, [&](Instance& in) {
    return check_request(in, fn, not_stored(type), set, vrs, nvr, n_values, values_given);
  });
}

}  // namespace
}  // namespace zentor_fmu

using namespace zentor_fmu;

extern "C" {

// Every type of the table's variables: get and set through the table. The
// macro defines fmi3GetFloat64, fmi3SetFloat64, fmi3GetFloat32,
// fmi3SetFloat32, fmi3GetInt8, fmi3SetInt8, fmi3GetUInt8, fmi3SetUInt8,
// fmi3GetInt16, fmi3SetInt16, fmi3GetUInt16, fmi3SetUInt16, fmi3GetInt32,
// fmi3SetInt32, fmi3GetUInt32, fmi3SetUInt32, fmi3GetInt64, fmi3SetInt64,
// fmi3GetUInt64, fmi3SetUInt64, fmi3GetBoolean and fmi3SetBoolean (one pair
// per row of ZENTOR_FMI3_VARIABLE_TYPES).
#define ZENTOR_FMU_GET_SET(T, element)                                                                     \
  fmi3Status fmi3Get##T(fmi3Instance instance, const fmi3ValueReference valueReferences[],                  \
                        size_t nValueReferences, fmi3##T values[], size_t nValues) {                        \
    static_assert(sizeof(fmi3##T) == sizeof(element), "stored as its C type");                               \
    return get_values(instance, "fmi3Get" #T, stored(Type::k##T), valueReferences, nValueReferences, values,  \
                      nValues);                                                                              \
  }                                                                                                         \
  fmi3Status fmi3Set##T(fmi3Instance instance, const fmi3ValueReference valueReferences[],                  \
                        size_t nValueReferences, const fmi3##T values[], size_t nValues) {                  \
    return set_values(instance, "fmi3Set" #T, stored(Type::k##T), valueReferences, nValueReferences, values,  \
                      nValues);                                                                              \
  }
ZENTOR_FMI3_VARIABLE_TYPES(ZENTOR_FMU_GET_SET)
#undef ZENTOR_FMU_GET_SET

fmi3Status fmi3GetString(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         fmi3String values[], size_t nValues) {
  return check_only(instance, "fmi3GetString", "String", false, valueReferences, nValueReferences, nValues,
                    values != nullptr);
}

fmi3Status fmi3SetString(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         const fmi3String values[], size_t nValues) {
  return check_only(instance, "fmi3SetString", "String", true, valueReferences, nValueReferences, nValues,
                    values != nullptr);
}

fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         size_t valueSizes[], fmi3Binary values[], size_t nValues) {
  return check_only(instance, "fmi3GetBinary", "Binary", false, valueReferences, nValueReferences, nValues,
                    values != nullptr && valueSizes != nullptr);
}

fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         const size_t valueSizes[], const fmi3Binary values[], size_t nValues) {
  return check_only(instance, "fmi3SetBinary", "Binary", true, valueReferences, nValueReferences, nValues,
                    values != nullptr && valueSizes != nullptr);
}

// A clock request has one value per value reference.
fmi3Status fmi3GetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        fmi3Clock values[]) {
  return check_only(instance, "fmi3GetClock", "Clock", false, valueReferences, nValueReferences, nValueReferences,
                    values != nullptr);
}

fmi3Status fmi3SetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        const fmi3Clock values[]) {
  return check_only(instance, "fmi3SetClock", "Clock", true, valueReferences, nValueReferences, nValueReferences,
                    values != nullptr);
}

}  // extern "C"
