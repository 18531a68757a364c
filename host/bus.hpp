// Bus traffic the host exchanges with a plug-in every step, and the checks of
// what the hooks did to the host's lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "IrModel.h"

namespace simhost {

struct BusLists {
  std::vector<Msg1553> m1553;
  std::vector<MsgCAN> can;
  std::vector<MsgCom> com;
  std::size_t records() const { return m1553.size() + can.size() + com.size(); }
};

// Deterministic traffic for step `step`: a few 1553 messages, CAN frames and
// serial messages (some empty, some long), every byte set.
BusLists make_bus_traffic(std::uint64_t seed, std::uint64_t step, std::size_t max_records);

// Record-by-record equality, bytes of the plain records and channel and
// bytes of the serial messages.
bool same_records(const std::vector<Msg1553>& a, const std::vector<Msg1553>& b);
bool same_records(const std::vector<MsgCAN>& a, const std::vector<MsgCAN>& b);
bool same_records(const std::vector<MsgCom>& a, const std::vector<MsgCom>& b);

// True when the first a.size() records of b equal a.
template <class T>
bool is_prefix(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() > b.size()) return false;
  std::vector<T> head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(a.size()));
  return same_records(a, head);
}

// The byte distance between the end and the start of a vector's elements, read
// from the vector's own pointers (as a plug-in that appended to it left them),
// not derived from size(). A plug-in built with another record layout leaves a
// distance that is no multiple of the host's stride.
template <class T>
std::size_t storage_bytes(const std::vector<T>& v) {
  struct Pointers {
    const char* begin;
    const char* end;
    const char* end_of_storage;
  } p;
  static_assert(sizeof(std::vector<T>) == sizeof(Pointers), "vector is three pointers");
  std::memcpy(&p, static_cast<const void*>(&v), sizeof p);
  return static_cast<std::size_t>(p.end - p.begin);
}

}  // namespace simhost
