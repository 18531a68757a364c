// What an FMU state holds, the start values it begins with, and its
// serialized form, all driven by the model's variable table.
//
// A state is everything needed to continue the simulation without further
// calls: the instance's mode (so that a state taken in step mode and set into
// a fresh instance steps on at once), the stop time given at initialization,
// and the values of every variable (the time among them).
//
// Serialized form (platform byte order; x86-64 and aarch64: little-endian),
// version 2:
//   0   8 bytes   the model's magic (kStateMagic)
//   8   uint32    format version (2)
//   12  uint32    number of variables
//   16  uint64    layout hash: FNV-1a of each variable's name, value
//                 reference, type and element count, in table order
//   24  40 bytes  the model's instantiation token, zero-padded
//   64  uint32    byte count from offset 68 up to the hash
//   68  uint32    mode (1 instantiated, 2 initialization, 4 step, 8 terminated)
//   72  uint32    stop time defined (0 or 1)
//   76  float64   stop time
//   84  the values of every variable, in table order, each as its type,
//       arrays row by row
//   end uint64    FNV-1a hash of every byte before it
// For the camera: 901,228 bytes in all. A byte string of another size, magic,
// version, model or layout, with a wrong hash, an unknown mode, a time that is
// not finite or a value outside its declared range is refused as a whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model_interface.hpp"

// The FMU's names stay inside its binary, whatever options an importer
// compiles the sources with; only the FMI functions are exported.
#pragma GCC visibility push(hidden)

namespace zentor_fmu {

// The modes of an instance, as bits so that a function can name the set it
// is allowed in.
enum class Mode : uint32_t { kInstantiated = 1, kInitialization = 2, kStep = 4, kTerminated = 8 };

struct Snapshot {
  Mode mode;
  bool stop_time_defined;
  double stop_time;  // 0 when not defined
  ModelValues values;
};

// The independent variable's value: the instance's time.
double time_of(const ModelValues& values);
void set_time(ModelValues& values, double t);

// Where `var`'s values live in `values`.
unsigned char* storage_of(ModelValues& values, const Variable& var);
const unsigned char* storage_of(const ModelValues& values, const Variable& var);

// A fresh instance: instantiated, no stop time, every variable at its start
// value (zeros where the table gives none).
void start_snapshot(Snapshot& s);

// Whether every element of `var` at `elements` lies in its declared range
// (and a Boolean is 0 or 1).
bool values_valid(const Variable& var, const void* elements, size_t count);

inline constexpr uint32_t kStateFormatVersion = 2;
inline constexpr size_t kStateHeaderSize = 68;
inline constexpr size_t kStateSimulationSize = 4 + 4 + 8;

inline constexpr size_t values_size() {
  size_t n = 0;
  for (const Variable& v : kVariables) n += element_count(v) * type_size(v.type);
  return n;
}
inline constexpr size_t kStateBodySize = kStateSimulationSize + values_size();
inline constexpr size_t kSerializedStateSize = kStateHeaderSize + kStateBodySize + 8;

// Writes kSerializedStateSize bytes.
void serialize_state(const Snapshot& s, uint8_t* out);

// Decodes `size` bytes into `s`; nullptr on success, else why the bytes were
// refused (then `s` is unspecified).
const char* deserialize_state(const uint8_t* bytes, size_t size, Snapshot& s);

}  // namespace zentor_fmu

#pragma GCC visibility pop
