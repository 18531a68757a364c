// The state decoder's checks behind the hash: a state that is intact (the
// encoder wrote it, hash and all) but holds what no instance can be in, an
// unknown mode, a time or stop time that is no time, a parameter outside its
// range, is refused; every state an instance can be in comes back as it was.
// The FMU's own encoder and decoder, compiled into this program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fmu_state.hpp"

namespace zentor_fmu {
namespace {

std::unique_ptr<Snapshot> fresh_snapshot() {
  auto s = std::make_unique<Snapshot>();
  start_snapshot(*s);
  return s;
}

const char* round_trip(const Snapshot& s, Snapshot& back) {
  std::vector<uint8_t> bytes(kSerializedStateSize);
  serialize_state(s, bytes.data());
  return deserialize_state(bytes.data(), bytes.size(), back);
}

TEST(FmuStateContents, EveryModeAnInstanceCanBeInComesBack) {
  auto back = fresh_snapshot();
  for (Mode mode : {Mode::kInstantiated, Mode::kInitialization, Mode::kStep, Mode::kTerminated}) {
    auto s = fresh_snapshot();
    s->mode = mode;
    s->stop_time_defined = true;
    s->stop_time = 2.5;
    set_time(s->values, 1.25);
    s->values.grey[77] = 200;
    EXPECT_EQ(round_trip(*s, *back), nullptr);
    EXPECT_EQ(back->mode, mode);
    EXPECT_TRUE(back->stop_time_defined);
    EXPECT_EQ(back->stop_time, 2.5);
    EXPECT_EQ(time_of(back->values), 1.25);
    EXPECT_EQ(std::memcmp(&back->values, &s->values, sizeof s->values), 0);
  }
}

TEST(FmuStateContents, IntactBytesOfNoPossibleStateAreRefused) {
  struct Case {
    const char* what;
    void (*change)(Snapshot&);
    const char* reason;
  };
  const Case cases[] = {
      {"mode 3", [](Snapshot& s) { s.mode = static_cast<Mode>(3); }, "mode"},
      {"mode 16", [](Snapshot& s) { s.mode = static_cast<Mode>(16); }, "mode"},
      {"stop time not a number", [](Snapshot& s) { s.stop_time_defined = true, s.stop_time = std::nan(""); },
       "stop time"},
      {"a stop time without its flag", [](Snapshot& s) { s.stop_time = 1.0; }, "stop time"},
      {"time infinite", [](Snapshot& s) { set_time(s.values, std::numeric_limits<double>::infinity()); }, "time"},
      {"time not a number", [](Snapshot& s) { set_time(s.values, std::nan("")); }, "time"},
      {"brightness 101", [](Snapshot& s) { s.values.brightness = 101; }, "range"},
      {"contrast -1", [](Snapshot& s) { s.values.contrast = -1; }, "range"},
  };
  auto back = fresh_snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = fresh_snapshot();
    c.change(*s);
    const char* why = round_trip(*s, *back);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace zentor_fmu
