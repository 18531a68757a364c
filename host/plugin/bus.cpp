#include "plugin/bus.hpp"

#include "common/rng.hpp"

namespace simhost {

BusLists make_bus_traffic(std::uint64_t seed, std::uint64_t step, std::size_t max_records) {
  Rng rng(seed * 0x2545F4914F6CDD1Dull + step);
  BusLists lists;
  const std::size_t n = max_records + 1;
  const std::size_t n1553 = static_cast<std::size_t>(step % n);
  const std::size_t ncan = static_cast<std::size_t>((step + 1) % n);
  const std::size_t ncom = static_cast<std::size_t>((step + 2) % n);
  for (std::size_t i = 0; i < n1553; ++i) {
    Msg1553 msg;
    msg.commond.word = static_cast<uint16_t>(rng.next());
    for (uint16_t& w : msg.data) w = static_cast<uint16_t>(rng.next());
    lists.m1553.push_back(msg);
  }
  for (std::size_t i = 0; i < ncan; ++i) {
    MsgCAN msg;
    msg.id = static_cast<uint32_t>(rng.next()) & 0x1FFFFFFFu;
    for (uint8_t& b : msg.data) b = static_cast<uint8_t>(rng.next());
    lists.can.push_back(msg);
  }
  for (std::size_t i = 0; i < ncom; ++i) {
    MsgCom msg;
    msg.channel = static_cast<uint32_t>(i);
    // Empty, short and longer messages in turn.
    const std::size_t length = (step + i) % 3 == 0 ? 0 : static_cast<std::size_t>(rng.next() % 300);
    for (std::size_t k = 0; k < length; ++k) msg.data.push_back(static_cast<uint8_t>(rng.next()));
    lists.com.push_back(std::move(msg));
  }
  return lists;
}

bool same_records(const std::vector<Msg1553>& a, const std::vector<Msg1553>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Msg1553)) == 0);
}

bool same_records(const std::vector<MsgCAN>& a, const std::vector<MsgCAN>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(MsgCAN)) == 0);
}

bool same_records(const std::vector<MsgCom>& a, const std::vector<MsgCom>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].channel != b[i].channel || a[i].data != b[i].data) return false;
  }
  return true;
}

}  // namespace simhost
