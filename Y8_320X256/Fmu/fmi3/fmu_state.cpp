/*
 * Builds start snapshots, checks values against the variable table's ranges, and converts a
 * Snapshot to and from the fixed-size byte form described in fmu_state.hpp. Every step is driven
 * by kVariables. Each variable's offset locates it inside ModelValues, its type and element count
 * give its size, and the layout hash and token tie a byte string to this table and build.
 * deserialize_state checks identity first, then size and hash, and only then decodes and
 * validates. It returns the first reason it finds for refusing the bytes.
 */
#include "fmu_state.hpp"

#include <cmath>
#include <cstring>
#include <iterator>

namespace zentor_fmu {
namespace {

// The token is stored zero-padded to this width, and the assertion guarantees that copying sizeof
// kInstantiationToken bytes stays inside the field.
constexpr size_t kTokenField = 40;
static_assert(sizeof kInstantiationToken <= kTokenField, "the token fits its field");
// 8 magic + 4 version + 4 count + 8 layout hash + 40 token + 4 body size comes to 68. Changing a
// header field without updating kStateHeaderSize stops the build here.
static_assert(kStateHeaderSize == 8 + 4 + 4 + 8 + kTokenField + 4, "the header as documented");

constexpr const Variable& independent_variable() {
  for (const Variable& v : kVariables) {
    if (v.causality == Causality::kIndependent) return v;
  }
  return kVariables[0];  // not reached: the table has one (checked where it is defined)
}
constexpr const Variable& kTime = independent_variable();

// This is 64-bit FNV-1a with its standard offset basis as the default. Passing a previous result
// as `h` chains several buffers into one hash. With n = 0 the loop never runs, so `data` is never
// read.
uint64_t fnv1a(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// What the serialized values are: each variable's name, value reference,
// type and element count, in table order.
uint64_t layout_hash() {
  uint64_t h = fnv1a(nullptr, 0);
  for (const Variable& v : kVariables) {
    // The name's terminating NUL is hashed with it, so the names "ab" then "c" hash differently
    // from "a" then "bc".
    h = fnv1a(v.name, std::strlen(v.name) + 1, h);
    // The fields are copied into fixed-width locals, so exactly 4 and 8 bytes are hashed whatever
    // the field types in Variable are.
    const uint32_t vr = v.vr, type = static_cast<uint32_t>(v.type);
    const uint64_t count = element_count(v);
    h = fnv1a(&vr, sizeof vr, h);
    h = fnv1a(&type, sizeof type, h);
    h = fnv1a(&count, sizeof count, h);
  }
  return h;
}

// Appends or reads fields in order.
struct Writer {
  // Writer and Reader do no bounds checks. serialize_state writes exactly kSerializedStateSize
  // bytes, and deserialize_state checks the size before each stretch that it reads.
  uint8_t* p;
  void bytes(const void* src, size_t n) {
    std::memcpy(p, src, n);
    p += n;
  }
  void u32(uint32_t v) { bytes(&v, sizeof v); }
};

struct Reader {
  const uint8_t* p;
  void bytes(void* dst, size_t n) {
    std::memcpy(dst, p, n);
    p += n;
  }
  uint32_t u32() {
    uint32_t v;
    bytes(&v, sizeof v);
    return v;
  }
};

// The field is zeroed first so that the padding bytes compare equal in memcmp.
void token_field(char (&field)[kTokenField]) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, kInstantiationToken, sizeof kInstantiationToken);
}

// One element of type `t` at `p`, as a double (exact for every type but
// 64-bit integers beyond 2^53).
double element_value(Type t, const unsigned char* p) {
  // The lambda's parameter type picks the C type, and memcpy reads the element without needing `p`
  // to be aligned.
  return with_element_type(t, [p](auto element) {
    std::memcpy(&element, p, sizeof element);
    return static_cast<double>(element);
  });
}

// Writes `x` as one element of type `t` at `p` (x is a start value of the
// table: representable in the type; a Boolean's is 0 or 1).
void store_element(Type t, double x, unsigned char* p) {
  with_element_type(t, [x, p](auto element) {
    element = static_cast<decltype(element)>(x);
    std::memcpy(p, &element, sizeof element);
    return 0;
  });
}

}  // namespace

double time_of(const ModelValues& values) {
  double t;
  std::memcpy(&t, storage_of(values, kTime), sizeof t);
  return t;
}

void set_time(ModelValues& values, double t) { std::memcpy(storage_of(values, kTime), &t, sizeof t); }

unsigned char* storage_of(ModelValues& values, const Variable& var) {
  return reinterpret_cast<unsigned char*>(&values) + var.offset;
}

const unsigned char* storage_of(const ModelValues& values, const Variable& var) {
  return reinterpret_cast<const unsigned char*>(&values) + var.offset;
}

void start_snapshot(Snapshot& s) {
  // Zeroing gives every variable without a start value the value zero, padding included.
  std::memset(&s, 0, sizeof s);
  s.mode = Mode::kInstantiated;
  s.stop_time_defined = false;
  s.stop_time = 0.0;
  for (const Variable& v : kVariables) {
    if (!v.has_start) continue;
    unsigned char* at = storage_of(s.values, v);
    const size_t size = type_size(v.type);
    store_element(v.type, v.start, at);
    // The start value is written to the first element and then copied to the rest. For three
    // 4-byte elements, the copies go to at+4 and at+8.
    for (size_t i = 1; i < element_count(v); ++i) std::memcpy(at + i * size, at, size);
  }
}

bool values_valid(const Variable& var, const void* elements, size_t count) {
  if (!var.has_range && var.type != Type::kBoolean) return true;
  const unsigned char* p = static_cast<const unsigned char*>(elements);
  const size_t size = type_size(var.type);
  for (size_t i = 0; i < count; ++i) {
    const double x = element_value(var.type, p + i * size);
    // A Boolean byte of 2 reads as 2.0 and is refused.
    if (var.type == Type::kBoolean && x > 1.0) return false;
    // The negated comparison also refuses NaN.
    if (var.has_range && !(x >= var.min && x <= var.max)) return false;
  }
  return true;
}

void serialize_state(const Snapshot& s, uint8_t* out) {
  Writer w{out};
  w.bytes(kStateMagic, sizeof kStateMagic);
  w.u32(kStateFormatVersion);
  w.u32(static_cast<uint32_t>(std::size(kVariables)));
  const uint64_t layout = layout_hash();
  w.bytes(&layout, sizeof layout);
  char token[kTokenField];
  token_field(token);
  w.bytes(token, sizeof token);
  w.u32(static_cast<uint32_t>(kStateBodySize));
  w.u32(static_cast<uint32_t>(s.mode));
  w.u32(s.stop_time_defined ? 1 : 0);
  w.bytes(&s.stop_time, sizeof s.stop_time);
  for (const Variable& v : kVariables) w.bytes(storage_of(s.values, v), v.bytes);
  // The hash covers every byte written so far, header included.
  const uint64_t hash = fnv1a(out, kSerializedStateSize - 8);
  w.bytes(&hash, sizeof hash);
}

const char* deserialize_state(const uint8_t* bytes, size_t size, Snapshot& s) {
  // This check comes first so that the 68 header bytes can be read safely.
  if (bytes == nullptr || size < kStateHeaderSize) return "too few bytes for a serialized FMU state";
  Reader r{bytes};
  char magic[sizeof kStateMagic];
  r.bytes(magic, sizeof magic);
  if (std::memcmp(magic, kStateMagic, sizeof magic) != 0) return "not a serialized state of this FMU";
  if (r.u32() != kStateFormatVersion) return "a serialized state of another format version";
  const uint32_t variables = r.u32();
  uint64_t layout;
  r.bytes(&layout, sizeof layout);
  char token[kTokenField], own[kTokenField];
  r.bytes(token, sizeof token);
  token_field(own);
  if (std::memcmp(token, own, sizeof own) != 0) return "a serialized state of another build of the model";
  // The body-size field is read only after the first two tests pass. Any failure here returns
  // anyway.
  if (variables != std::size(kVariables) || layout != layout_hash() || r.u32() != kStateBodySize) {
    return "a serialized state of other variables";
  }
  // The size is checked only after the identity fields, so a state from another build gets the
  // more specific message.
  if (size != kSerializedStateSize) return "the byte count does not match the serialized state";
  uint64_t hash;
  // The hash is read from the end directly, because the Reader is still at offset 68.
  std::memcpy(&hash, bytes + kSerializedStateSize - 8, sizeof hash);
  if (hash != fnv1a(bytes, kSerializedStateSize - 8)) return "the bytes are corrupt (hash mismatch)";

  const uint32_t mode = r.u32();
  // A combination of mode bits such as 3 is refused.
  if (mode != static_cast<uint32_t>(Mode::kInstantiated) && mode != static_cast<uint32_t>(Mode::kInitialization) &&
      mode != static_cast<uint32_t>(Mode::kStep) && mode != static_cast<uint32_t>(Mode::kTerminated)) {
    return "an unknown mode";
  }
  s.mode = static_cast<Mode>(mode);
  const uint32_t stop_defined = r.u32();
  if (stop_defined > 1) return "an unknown stop time flag";
  s.stop_time_defined = stop_defined == 1;
  r.bytes(&s.stop_time, sizeof s.stop_time);
  if (std::isnan(s.stop_time) || (!s.stop_time_defined && s.stop_time != 0.0)) return "a stop time that is not one";
  for (const Variable& v : kVariables) {
    unsigned char* at = storage_of(s.values, v);
    r.bytes(at, v.bytes);
    // Decoding stops at the first bad variable and leaves `s` partly written.
    if (!values_valid(v, at, element_count(v))) return "a value lies outside its range";
  }
  // The time is one of the values, so it can be checked only after they are all read.
  if (!std::isfinite(time_of(s.values))) return "a time that is not finite";
  return nullptr;
}

}  // namespace zentor_fmu
