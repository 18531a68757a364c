// The plug-in's own exported copies of the conversion routines, bound by name
// as an outside caller binds them: careless arguments write nothing and crash
// nothing, and valid ones give the model's full-scale factor.
#include <cstdint>
#include <limits>
#include <vector>

#include "plugin_fixture.hpp"

namespace model_test {
namespace {

using MapFn = void(uint16_t*, float*, float, int32_t);
using GreyFn = void(uint8_t*, uint16_t*, int32_t, int32_t, int32_t);
using SignalFn = void(float, float, float*, float*, float*);

using RoutineTest = PluginTest;

TEST_F(RoutineTest, BadArgumentsWriteNothing) {
  auto* map = reinterpret_cast<MapFn*>(dlsym(p.handle, "MapVotageToAD"));
  auto* grey = reinterpret_cast<GreyFn*>(dlsym(p.handle, "Map16BitToGrey8"));
  auto* signal = reinterpret_cast<SignalFn*>(dlsym(p.handle, "SignalConvert"));
  ASSERT_TRUE(map != nullptr && grey != nullptr && signal != nullptr);

  std::vector<float> volts(64, 1.0f);
  std::vector<uint16_t> codes(64, 0x7777);
  std::vector<uint8_t> bytes(64, 0x77);
  const int32_t counts[] = {0, -1, -64, std::numeric_limits<int32_t>::min()};
  for (int32_t n : counts) {
    map(codes.data(), volts.data(), 3.33f, n);
    grey(bytes.data(), codes.data(), n, 100, 100);
  }
  map(nullptr, volts.data(), 3.33f, 64);
  map(codes.data(), nullptr, 3.33f, 64);
  grey(nullptr, codes.data(), 64, 100, 100);
  grey(bytes.data(), nullptr, 64, 100, 100);
  for (uint16_t c : codes) EXPECT_EQ(c, 0x7777);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0x77);

  // SignalConvert skips each null output and writes the others.
  float count = -1.0f, v3 = -1.0f, eta = -1.0f;
  signal(1.0f, 1.0f, nullptr, nullptr, nullptr);
  signal(0.0f, 1.0f, nullptr, &v3, nullptr);
  signal(0.0f, 1.0f, &count, nullptr, &eta);
  EXPECT_EQ(v3, 0.76f);
  EXPECT_EQ(count, 0.0f);
  EXPECT_NEAR(eta, 0.476f, 0.001f);

  // Extreme but valid arguments: NaN, infinities, zero full scale.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3.33f};
  std::vector<float> special_volts(specials, specials + 4);
  std::vector<uint16_t> special_codes(4, 0x7777);
  map(special_codes.data(), special_volts.data(), 3.33f, 4);
  EXPECT_EQ(special_codes, (std::vector<uint16_t>{0, 0, 0, 16383}));
  map(special_codes.data(), special_volts.data(), 0.0f, 4);
  EXPECT_EQ(special_codes, (std::vector<uint16_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace model_test
