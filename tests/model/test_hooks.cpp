// The bus and auxiliary hooks as a host calls them: receiving hooks get a copy
// of the host's list (by value), sending hooks append to the host's own list
// (by reference). Also the exchange records' layouts.
#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.hpp"

namespace model_test {
namespace {

Msg1553 msg1553(uint16_t word, uint16_t seed) {
  Msg1553 m;
  m.commond.word = word;
  for (int i = 0; i < 32; ++i) m.data[i] = static_cast<uint16_t>(seed * 31 + i);
  return m;
}

MsgCAN msg_can(uint32_t id) {
  MsgCAN m;
  m.id = id;
  for (int i = 0; i < 8; ++i) m.data[i] = static_cast<uint8_t>(id + i);
  return m;
}

MsgCom msg_com(uint32_t channel, size_t bytes) {
  MsgCom m;
  m.channel = channel;
  for (size_t i = 0; i < bytes; ++i) m.data.push_back(static_cast<uint8_t>(channel + 3 * i));
  return m;
}

// Record equality and the zero record, per record type.
bool same(const Msg1553& a, const Msg1553& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const MsgCAN& a, const MsgCAN& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const MsgCom& a, const MsgCom& b) { return a.channel == b.channel && a.data == b.data; }
bool is_zero(const Msg1553& r) { return all_zero(&r, sizeof r); }
bool is_zero(const MsgCAN& r) { return all_zero(&r, sizeof r); }
bool is_zero(const MsgCom& r) { return r.channel == 0 && r.data.empty(); }

// True when the first `n` records of `list` are those of `want` (n = its size).
template <class T>
bool starts_with(const std::vector<T>& list, const std::vector<T>& want) {
  if (list.size() < want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (!same(list[i], want[i])) return false;
  }
  return true;
}

// A receiving hook, handed a copy of each list, leaves the host's list as it was.
template <class T>
void expect_lists_kept(void (*hook)(std::vector<T>), const std::vector<std::vector<T>>& lists) {
  for (const std::vector<T>& list : lists) {
    std::vector<T> host = list;
    hook(host);
    EXPECT_TRUE(host.size() == list.size() && starts_with(host, list)) << "list of " << list.size();
  }
}

// A sending hook appends exactly one zero record per call to the host's list
// and leaves the records already there unchanged.
template <class T>
void expect_one_zero_record_appended(void (*hook)(std::vector<T>&), const std::vector<std::vector<T>>& lists) {
  for (const std::vector<T>& list : lists) {
    std::vector<T> host = list;
    for (size_t call = 1; call <= 2; ++call) {
      hook(host);
      ASSERT_EQ(host.size(), list.size() + call);
      EXPECT_TRUE(starts_with(host, list)) << "list of " << list.size();
      EXPECT_TRUE(is_zero(host.back())) << "list of " << list.size() << ", call " << call;
    }
  }
}

// Empty, short and long lists (a long one makes a sending hook grow the
// host's storage; a serial message of a mebibyte makes inputCom copy it).
constexpr size_t kLongList = 20000;

std::vector<std::vector<Msg1553>> lists_1553() {
  std::vector<Msg1553> long_list;
  for (size_t i = 0; i < kLongList; ++i) long_list.push_back(msg1553(static_cast<uint16_t>(i), static_cast<uint16_t>(i)));
  return {{}, {msg1553(0x0821, 1)}, {msg1553(0xffff, 2), msg1553(0x0000, 3), msg1553(0x0400, 4)}, long_list};
}
std::vector<std::vector<MsgCAN>> lists_can() {
  std::vector<MsgCAN> long_list;
  for (size_t i = 0; i < kLongList; ++i) long_list.push_back(msg_can(static_cast<uint32_t>(i * 7919)));
  return {{}, {msg_can(0x123)}, {msg_can(0), msg_can(0x7ff), msg_can(0xffffffffu)}, long_list};
}
std::vector<std::vector<MsgCom>> lists_com() {
  std::vector<MsgCom> long_list;
  for (size_t i = 0; i < kLongList / 10; ++i) long_list.push_back(msg_com(static_cast<uint32_t>(i), i % 17));
  return {{},
          {msg_com(1, 0)},
          {msg_com(2, 3), msg_com(3, 0), msg_com(4, 1), msg_com(5, 1000)},
          {msg_com(6, size_t{1} << 20)},
          long_list};
}

using HookTest = PluginTest;

// Calls every receiving hook on every list.
void receive_all(Plugin& p) {
  expect_lists_kept(p.inputBus1553, lists_1553());
  expect_lists_kept(p.inputBusCAN, lists_can());
  expect_lists_kept(p.inputCom, lists_com());
}

TEST_F(HookTest, ReceivingHooksLeaveTheHostsListsUnchanged) { receive_all(p); }

TEST_F(HookTest, SendingHooksAppendOneZeroRecordPerCall) {
  expect_one_zero_record_appended(p.outputBus1553, lists_1553());
  expect_one_zero_record_appended(p.outputBusCAN, lists_can());
  expect_one_zero_record_appended(p.outputBusCom, lists_com());
}

TEST_F(HookTest, AuxiliaryHooksTouchNothing) {
  std::vector<char> buf(64, 0x3c);
  const int32_t counts[] = {0, -5, 7, 64};
  for (int32_t count : counts) {
    p.inputPicture(nullptr, count);
    p.outputValues(nullptr, count);
    p.inputPicture(buf.data(), count);
    p.outputValues(buf.data(), count);
  }
  EXPECT_EQ(buf, std::vector<char>(64, 0x3c));
}

// The hooks work alike in every state of the model and change none of it.
TEST_F(HookTest, HooksWorkInEveryStateAndLeaveTheModelStateAlone) {
  for (const char* stage : {"before init", "ready", "after terminate_01"}) {
    SCOPED_TRACE(stage);
    if (std::string(stage) == "ready") ready();
    if (std::string(stage) == "after terminate_01") {
      EXPECT_TRUE(p.terminate_01());
    }
    const PictureInfo input_before = *p.g_inputPicture;
    const PictureInfo output_before = *p.g_outputPicture;
    const float* convert_before = *p.g_pConvertData;
    const uint16_t* ad_before = *p.g_pY16Data;
    const bool flag_before = *p.g_bInit;

    receive_all(p);
    std::vector<Msg1553> out1553;
    std::vector<MsgCAN> out_can;
    std::vector<MsgCom> out_com;
    p.outputBus1553(out1553);
    p.outputBusCAN(out_can);
    p.outputBusCom(out_com);
    EXPECT_EQ(out1553.size() + out_can.size() + out_com.size(), 3u);
    p.inputPicture(nullptr, 1);
    p.outputValues(nullptr, 1);

    EXPECT_EQ(p.g_inputPicture->pPicture, input_before.pPicture);
    EXPECT_EQ(p.g_inputPicture->nSize, input_before.nSize);
    EXPECT_EQ(p.g_outputPicture->pPicture, output_before.pPicture);
    EXPECT_EQ(p.g_outputPicture->nSize, output_before.nSize);
    EXPECT_EQ(*p.g_pConvertData, convert_before);
    EXPECT_EQ(*p.g_pY16Data, ad_before);
    EXPECT_EQ(*p.g_bInit, flag_before);
  }
}

// ---- Exchange records ----------------------------------------------------------

struct CommandWordCase {
  const char* what;
  uint16_t word;
  unsigned rt_addr, tr_flag, sub_addr, data_num;
};

TEST(RecordTest, CommandWordFieldsSitAtTheirBitPositions) {
  const CommandWordCase cases[] = {
      {"bits 11 and 5", 0x0820, 1, 0, 1, 0},
      {"bit 10 only", 0x0400, 0, 1, 0, 0},
      {"low five bits", 0x001f, 0, 0, 0, 31},
      {"top five bits", 0xf800, 31, 0, 0, 0},
      {"bits 5 to 9", 0x03e0, 0, 0, 31, 0},
      {"all bits", 0xffff, 31, 1, 31, 31},
      {"no bits", 0x0000, 0, 0, 0, 0},
  };
  for (const CommandWordCase& c : cases) {
    SCOPED_TRACE(c.what);
    CommondWord read;
    read.word = c.word;
    EXPECT_EQ(read.bit.RTAddr, c.rt_addr);
    EXPECT_EQ(read.bit.TRFlag, c.tr_flag);
    EXPECT_EQ(read.bit.SubAddr, c.sub_addr);
    EXPECT_EQ(read.bit.DataNum, c.data_num);
    // Setting the fields one by one in a zero word gives the same word.
    CommondWord built;
    built.word = 0;
    built.bit.RTAddr = c.rt_addr & 31u;
    built.bit.TRFlag = c.tr_flag & 1u;
    built.bit.SubAddr = c.sub_addr & 31u;
    built.bit.DataNum = c.data_num & 31u;
    EXPECT_EQ(built.word, c.word);
  }
  // The 16-bit word sits at byte 0 of a message, low byte first.
  Msg1553 m = msg1553(0x0821, 0);
  unsigned char bytes[2];
  std::memcpy(bytes, &m, 2);
  EXPECT_EQ(bytes[0], 0x21);
  EXPECT_EQ(bytes[1], 0x08);
}

}  // namespace
}  // namespace model_test
