// A second model on the same FMI layer: the tiny counter of tiny_model/,
// built into its own binary with the layer's sources and its own
// modelDescription.xml, loaded as an importer loads an FMU. Its description
// names exactly what its binary serves, get and set follow its table, its
// steps count, and its states round-trip into a fresh instance.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fmu_archive.hpp"

namespace fmu_test {
namespace {

// Value references the tests read and write; kTimeVr holds the FMU's time, which reads 4.0 after
// four one-second steps from 0.
constexpr fmi3ValueReference kTimeVr = 0, kIncrement = 10, kEnabled = 11, kCount = 12, kGain = 13, kLevel = 14;

// The tiny model's unpacked FMU: its description and its binary, bound once.
struct Tiny {
  std::vector<XmlElement> elements;
  std::string error;
};
// The description and the binary load only once, on first call; a parse failure returns early with
// the read error and leaves the binary unbound. The token comes from the last fmiModelDescription
// element, and at() throws if that element lacks instantiationToken. An empty error afterwards
// means both the parse and the binding succeeded.
const Tiny& tiny() {
  static const Tiny t = [] {
    Tiny r;
    std::ifstream in(std::string(TINY_FMU_DIR) + "/modelDescription.xml", std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string token;
    if (!read_elements(xml, r.elements, r.error)) return r;
    for (const XmlElement& e : r.elements) {
      if (e.tag == "fmiModelDescription") token = e.attributes.at("instantiationToken");
    }
    use_unpacked_fmu(TINY_FMU_DIR, token, TINY_FMU_BINARY);
    r.error = fmu().error;
    return r;
  }();
  return t;
}

// Only elements with both a valueReference and a causality count as variables. A repeated name
// keeps the later element. The pointers stay valid because tiny() keeps its elements for the whole
// program.
std::map<std::string, const XmlElement*> described_variables() {
  std::map<std::string, const XmlElement*> out;
  for (const XmlElement& e : tiny().elements) {
    if (e.attributes.count("valueReference") != 0 && e.attributes.count("causality") != 0) {
      out[e.attributes.at("name")] = &e;
    }
  }
  return out;
}

class TinyModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test before any instantiation if the model or its binary failed to load.
    ASSERT_EQ(tiny().error, "");
    counter = instantiate("counter");
    ASSERT_NE(counter, nullptr);
  }
  // Frees every instance made through instantiate(), including extra ones a test makes. A failed
  // instantiation returns null and is never recorded.
  void TearDown() override {
    for (fmi3Instance i : instances) fmu().fmi3FreeInstance(i);
  }
  fmi3Instance instantiate(const char* name) {
    // The fixture's log goes in as the instance environment, with log_message as the logger. That
    // way log.count() and log.last() see every message from each instance of this fixture.
    fmi3Instance i = fmu().fmi3InstantiateCoSimulation(name, fmu().token.c_str(), "", false, true, false, false,
                                                       nullptr, 0, &log, log_message, nullptr);
    if (i != nullptr) instances.push_back(i);
    return i;
  }
  static bool start(fmi3Instance i) {
    return fmu().fmi3EnterInitializationMode(i, false, 0.0, 0.0, false, 0.0) == fmi3OK &&
           fmu().fmi3ExitInitializationMode(i) == fmi3OK;
  }
  // Each step is one second long from t, so after n steps from 0 the time is n.
  static fmi3Status step(fmi3Instance i, double t) {
    bool event = false, terminate = false, early = false;
    double last = 0.0;
    return fmu().fmi3DoStep(i, t, 1.0, true, &event, &terminate, &early, &last);
  }
  static int64_t count_of(fmi3Instance i) {
    fmi3Int64 v = -1;
    EXPECT_EQ(fmu().fmi3GetInt64(i, &kCount, 1, &v, 1), fmi3OK);
    return v;
  }
  static double float64_of(fmi3Instance i, fmi3ValueReference vr) {
    fmi3Float64 v = -1.0;
    EXPECT_EQ(fmu().fmi3GetFloat64(i, &vr, 1, &v, 1), fmi3OK);
    return v;
  }
  // Takes a state, sizes it, writes it out and frees it again. Comparing two results compares two
  // whole instances byte for byte.
  static std::vector<fmi3Byte> serialized(fmi3Instance i) {
    fmi3FMUState state = nullptr;
    EXPECT_EQ(fmu().fmi3GetFMUState(i, &state), fmi3OK);
    size_t size = 0;
    EXPECT_EQ(fmu().fmi3SerializedFMUStateSize(i, state, &size), fmi3OK);
    std::vector<fmi3Byte> bytes(size);
    EXPECT_EQ(fmu().fmi3SerializeFMUState(i, state, bytes.data(), size), fmi3OK);
    EXPECT_EQ(fmu().fmi3FreeFMUState(i, &state), fmi3OK);
    return bytes;
  }

  LogSink log;
  std::vector<fmi3Instance> instances;
  fmi3Instance counter = nullptr;
};

TEST_F(TinyModel, DescriptionNamesExactlyWhatTheBinaryServes) {
  const auto vars = described_variables();
  std::set<std::string> names;
  std::set<fmi3ValueReference> described;
  for (const auto& [name, e] : vars) {
    names.insert(name);
    described.insert(static_cast<fmi3ValueReference>(std::stoul(e->attributes.at("valueReference"))));
  }
  EXPECT_EQ(names, (std::set<std::string>{"time", "increment", "enabled", "count", "gain", "level"}));
  std::set<fmi3ValueReference> served;
  fmi3Float64 value[2];
  // Every reference from 0 to 1023 is probed as Float64. A reference counts as served if the get
  // succeeds, or if it fails with exactly one log line that does not say "unknown value
  // reference", as a wrong type does. So variables of every type are found.
  for (fmi3ValueReference vr = 0; vr < 1024; ++vr) {
    const size_t lines = log.count();
    if (fmu().fmi3GetFloat64(counter, &vr, 1, value, 1) == fmi3OK ||
        (log.count() == lines + 1 && log.last().find("unknown value reference") == std::string::npos)) {
      served.insert(vr);
    }
  }
  EXPECT_EQ(served, described);
  EXPECT_EQ(vars.at("enabled")->tag, "Boolean");
  EXPECT_EQ(vars.at("count")->tag, "Int64");
  bool found_identifier = false;
  for (const XmlElement& e : tiny().elements) {
    // If there are several CoSimulation elements, the last one decides.
    if (e.tag == "CoSimulation") found_identifier = e.attributes.at("modelIdentifier") == "TinyCounter";
  }
  EXPECT_TRUE(found_identifier);
}

TEST_F(TinyModel, StartValuesGetSetAndStepsFollowTheTable) {
  fmi3Int32 increment = 0;
  fmi3Boolean enabled = false;
  ASSERT_EQ(fmu().fmi3GetInt32(counter, &kIncrement, 1, &increment, 1), fmi3OK);
  ASSERT_EQ(fmu().fmi3GetBoolean(counter, &kEnabled, 1, &enabled, 1), fmi3OK);
  EXPECT_EQ(increment, 1);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(float64_of(counter, kGain), 0.5);
  EXPECT_EQ(count_of(counter), 0);

  ASSERT_TRUE(start(counter));
  increment = 3;
  ASSERT_EQ(fmu().fmi3SetInt32(counter, &kIncrement, 1, &increment, 1), fmi3OK);
  for (int t = 0; t < 4; ++t) ASSERT_EQ(step(counter, t), fmi3OK);
  // Four steps of increment 3 give 12; the expected level 6.0 is 12 times the start gain 0.5.
  EXPECT_EQ(count_of(counter), 12);
  EXPECT_EQ(float64_of(counter, kLevel), 6.0);
  EXPECT_EQ(float64_of(counter, kTimeVr), 4.0);
  enabled = false;
  ASSERT_EQ(fmu().fmi3SetBoolean(counter, &kEnabled, 1, &enabled, 1), fmi3OK);
  // With enabled false the step still succeeds, but the count stays at 12.
  ASSERT_EQ(step(counter, 4.0), fmi3OK);
  EXPECT_EQ(count_of(counter), 12);

  // Refused by the table: a value outside the range, an output, a wrong type.
  const fmi3Int32 too_big = 101;
  // 101 is outside the range; count is an output, so setting it fails; count is Int64, so GetInt32
  // fails. The count is unchanged after all three failures.
  EXPECT_EQ(fmu().fmi3SetInt32(counter, &kIncrement, 1, &too_big, 1), fmi3Error);
  const fmi3Int64 forced = 5;
  EXPECT_EQ(fmu().fmi3SetInt64(counter, &kCount, 1, &forced, 1), fmi3Error);
  fmi3Int32 wrong_type = 0;
  EXPECT_EQ(fmu().fmi3GetInt32(counter, &kCount, 1, &wrong_type, 1), fmi3Error);
  EXPECT_EQ(count_of(counter), 12);
}

TEST_F(TinyModel, StatesRoundTripIntoAFreshInstanceAndAnyChangedByteIsRefused) {
  ASSERT_TRUE(start(counter));
  const fmi3Int32 increment = 7;
  ASSERT_EQ(fmu().fmi3SetInt32(counter, &kIncrement, 1, &increment, 1), fmi3OK);
  for (int t = 0; t < 3; ++t) ASSERT_EQ(step(counter, t), fmi3OK);
  const std::vector<fmi3Byte> bytes = serialized(counter);

  fmi3Instance fresh = instantiate("fresh");
  ASSERT_NE(fresh, nullptr);
  std::vector<fmi3Byte> changed = bytes;
  // Each byte has bit 0 flipped and then restored before the next, so each attempt differs from
  // the good bytes by exactly one bit. Every position is tried, not a sample.
  for (size_t at = 0; at < changed.size(); ++at) {
    changed[at] ^= 0x01;
    fmi3FMUState got = nullptr;
    EXPECT_EQ(fmu().fmi3DeserializeFMUState(fresh, changed.data(), changed.size(), &got), fmi3Error) << "byte " << at;
    changed[at] ^= 0x01;
  }

  fmi3FMUState state = nullptr;
  ASSERT_EQ(fmu().fmi3DeserializeFMUState(fresh, bytes.data(), bytes.size(), &state), fmi3OK);
  ASSERT_EQ(fmu().fmi3SetFMUState(fresh, state), fmi3OK);
  // Three steps of increment 7 give 21.
  EXPECT_EQ(count_of(fresh), 21);
  EXPECT_EQ(float64_of(fresh, kTimeVr), 3.0);
  // In step mode at once, and stepping on as the original does.
  ASSERT_EQ(step(fresh, 3.0), fmi3OK);
  ASSERT_EQ(step(counter, 3.0), fmi3OK);
  EXPECT_EQ(count_of(fresh), count_of(counter));
  EXPECT_EQ(float64_of(fresh, kLevel), float64_of(counter, kLevel));
  // After one more step each, the two instances must match in every serialized byte, not only in
  // count and level.
  EXPECT_EQ(serialized(fresh), serialized(counter));
}

}  // namespace
}  // namespace fmu_test
