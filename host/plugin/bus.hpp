// Bus traffic the host exchanges with a plug-in every step, and the bus hooks'
// contract: what each hook may do to the host's lists, checked the same way by
// `simhost run` on every step and by `simhost check`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IrModel.h"
#include "common/text.hpp"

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

// What a sending hook (outputBus1553, outputBusCAN, outputBusCom) broke of
// its contract when it turned the host's list `before` into `after`: it
// appends exactly one record at the end, leaves the records already there
// unchanged, and lays the list out with the host's record stride. Empty when
// the hook kept it.
template <class T>
std::string sending_hook_fault(const std::vector<T>& before, const std::vector<T>& after) {
  if (after.size() < before.size()) {
    return "removed records: a list of " + counted(before.size(), "record", "records") + " holds " +
           grouped(after.size()) + " after the call";
  }
  if (after.size() != before.size() + 1) {
    return "appended " + counted(after.size() - before.size(), "record", "records") + ", not 1, to a list of " +
           counted(before.size(), "record", "records");
  }
  if (storage_bytes(after) != after.size() * sizeof(T)) {
    return "the plug-in's record stride differs: " + counted(storage_bytes(after), "byte", "bytes") + " for " +
           counted(after.size(), "record", "records") + " of " + grouped(sizeof(T));
  }
  if (!is_prefix(before, after)) return "changed records already in the host's list";
  return "";
}

// What a receiving hook (inputBus1553, inputBusCAN, inputCom) broke of its
// contract: it gets its own copy, so the host's list `after` the call equals
// the list `before` it. Empty when the hook kept it.
template <class T>
std::string receiving_hook_fault(const std::vector<T>& before, const std::vector<T>& after) {
  return same_records(before, after) ? "" : "changed the host's list";
}

}  // namespace simhost
