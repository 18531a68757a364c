// The archive and its modelDescription.xml against the binary's behaviour:
// the archive's members, the co-simulation capabilities, the value
// references the binary serves, and for every variable its type, causality,
// size and range as the binary serves them (get with the declared count works, with another count or type
// it does not; only inputs and parameters can be set; start values hold).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmu_importer.hpp"

namespace fmu_test {
namespace {

const std::set<std::string> kVariableTags = {"Float32", "Float64", "Int8",   "UInt8",  "Int16",  "UInt16",
                                             "Int32",   "UInt32",  "Int64",  "UInt64", "Boolean", "String",
                                             "Binary",  "Clock"};

std::vector<XmlElement> variables() {
  std::vector<XmlElement> out;
  for (const XmlElement& e : fmu().elements) {
    if (kVariableTags.count(e.tag) != 0 && e.attributes.count("valueReference") != 0) out.push_back(e);
  }
  return out;
}

// The values of a list attribute, split at blanks.
std::vector<std::string> list_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; in >> item;) out.push_back(item);
  return out;
}

size_t count_of(const XmlElement& v) {
  size_t n = 1;
  for (const std::string& d : v.dimensions) n *= std::stoul(d);
  return n;
}

// fmi3Get<tag> / fmi3Set<tag> of `n` values from or to `buffer` (8 bytes per value).
fmi3Status get_as(const std::string& tag, fmi3Instance i, fmi3ValueReference vr, size_t n,
                  std::vector<uint64_t>& buffer) {
  buffer.assign(n + 1, 0);
  void* b = buffer.data();
  const Fmu& f = fmu();
  if (tag == "Float32") return f.fmi3GetFloat32(i, &vr, 1, static_cast<fmi3Float32*>(b), n);
  if (tag == "Float64") return f.fmi3GetFloat64(i, &vr, 1, static_cast<fmi3Float64*>(b), n);
  if (tag == "Int8") return f.fmi3GetInt8(i, &vr, 1, static_cast<fmi3Int8*>(b), n);
  if (tag == "UInt8") return f.fmi3GetUInt8(i, &vr, 1, static_cast<fmi3UInt8*>(b), n);
  if (tag == "Int16") return f.fmi3GetInt16(i, &vr, 1, static_cast<fmi3Int16*>(b), n);
  if (tag == "UInt16") return f.fmi3GetUInt16(i, &vr, 1, static_cast<fmi3UInt16*>(b), n);
  if (tag == "Int32") return f.fmi3GetInt32(i, &vr, 1, static_cast<fmi3Int32*>(b), n);
  if (tag == "UInt32") return f.fmi3GetUInt32(i, &vr, 1, static_cast<fmi3UInt32*>(b), n);
  if (tag == "Int64") return f.fmi3GetInt64(i, &vr, 1, static_cast<fmi3Int64*>(b), n);
  if (tag == "UInt64") return f.fmi3GetUInt64(i, &vr, 1, static_cast<fmi3UInt64*>(b), n);
  ADD_FAILURE() << "no getter for " << tag;
  return fmi3Fatal;
}

fmi3Status set_as(const std::string& tag, fmi3Instance i, fmi3ValueReference vr, size_t n,
                  const std::vector<uint64_t>& buffer) {
  const void* b = buffer.data();
  const Fmu& f = fmu();
  if (tag == "Float32") return f.fmi3SetFloat32(i, &vr, 1, static_cast<const fmi3Float32*>(b), n);
  if (tag == "Float64") return f.fmi3SetFloat64(i, &vr, 1, static_cast<const fmi3Float64*>(b), n);
  if (tag == "UInt8") return f.fmi3SetUInt8(i, &vr, 1, static_cast<const fmi3UInt8*>(b), n);
  if (tag == "UInt16") return f.fmi3SetUInt16(i, &vr, 1, static_cast<const fmi3UInt16*>(b), n);
  if (tag == "Int32") return f.fmi3SetInt32(i, &vr, 1, static_cast<const fmi3Int32*>(b), n);
  ADD_FAILURE() << "no setter for " << tag;
  return fmi3Fatal;
}

class FmuDescription : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fmu().error, ""); }
};

// The description, a binary per platform of this build, and the sources
// with their buildDescription.xml; nothing else.
TEST_F(FmuDescription, ArchiveHoldsTheDescriptionTheBinariesTheSourcesAndTheLicence) {
  std::vector<std::string> files;
  for (const std::string& f : fmu().files) {
    if (f.rfind("sources/", 0) != 0 || f == "sources/buildDescription.xml") files.push_back(f);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected = {"binaries/x86_64-linux/ZentorCamera.so", "modelDescription.xml",
                                       "sources/buildDescription.xml", "documentation/licenses/license.txt"};
#if ZENTOR_FMU_WITH_PLATFORMS
  expected.push_back("binaries/aarch64-linux/ZentorCamera.so");
  expected.push_back("binaries/x86_64-windows/ZentorCamera.dll");
#endif
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  EXPECT_GT(fmu().files.size(), files.size()) << "no source file in sources/";
}

TEST_F(FmuDescription, ModelAndCoSimulationCapabilities) {
  const XmlElement* root = fmu().element("fmiModelDescription");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->attributes.at("fmiVersion"), fmu().fmi3GetVersion());
  EXPECT_EQ(root->attributes.at("modelName"), "ZentorCamera");
  EXPECT_FALSE(fmu().token.empty());
  const XmlElement* cs = fmu().element("CoSimulation");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->attributes.at("modelIdentifier"), "ZentorCamera");  // binaries/x86_64-linux/ZentorCamera.so
  EXPECT_EQ(cs->attributes.at("canBeInstantiatedOnlyOncePerProcess"), "false");
  EXPECT_EQ(cs->attributes.at("canGetAndSetFMUState"), "true");
  EXPECT_EQ(cs->attributes.at("canSerializeFMUState"), "true");
  EXPECT_EQ(cs->attributes.at("hasEventMode"), "false");
  EXPECT_EQ(fmu().element("ModelExchange"), nullptr);
  EXPECT_EQ(fmu().element("ScheduledExecution"), nullptr);
  // The binary logs under the category the description lists.
  const XmlElement* category = fmu().element("Category");
  ASSERT_NE(category, nullptr);
  Camera cam;
  ASSERT_TRUE(cam.start());
  fmi3Int32 v;
  const fmi3ValueReference bad = 1000;
  EXPECT_EQ(fmu().fmi3GetInt32(cam.instance(), &bad, 1, &v, 1), fmi3Error);
  ASSERT_EQ(cam.log().count(), 1u);
  EXPECT_EQ(cam.log().lines[0].category, category->attributes.at("name"));
}

// A tool told nothing else runs ten frames at the camera's 25 frames per
// second, not its own default of hundreds of steps of a few milliseconds.
TEST_F(FmuDescription, DefaultExperimentIsTenFramesAtTheCamerasRate) {
  const XmlElement* experiment = fmu().element("DefaultExperiment");
  ASSERT_NE(experiment, nullptr);
  EXPECT_EQ(experiment->attributes.at("startTime"), "0");
  EXPECT_EQ(experiment->attributes.at("stopTime"), "0.4");
  EXPECT_EQ(experiment->attributes.at("stepSize"), "0.04");
  // Its steps run: ten of them, each one frame, end at the stop time.
  Camera cam;
  ASSERT_EQ(fmu().fmi3EnterInitializationMode(cam.instance(), false, 0.0, 0.0, true, 0.4), fmi3OK);
  ASSERT_EQ(fmu().fmi3ExitInitializationMode(cam.instance()), fmi3OK);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(cam.step(n * 0.04, 0.04), fmi3OK) << cam.log().last();
  EXPECT_EQ(cam.step(0.4, 0.04), fmi3Error);
}

// The description names exactly the variables the binary serves: every
// value reference from 0 to 4095 that the binary knows is in the file, and
// every one in the file is known to the binary.
TEST_F(FmuDescription, NamesExactlyTheVariablesTheBinaryServes) {
  std::set<fmi3ValueReference> described;
  for (const XmlElement& v : variables()) {
    EXPECT_TRUE(described.insert(static_cast<fmi3ValueReference>(std::stoul(v.attributes.at("valueReference")))).second)
        << "value reference used twice";
  }
  Camera cam;
  std::set<fmi3ValueReference> served;
  fmi3Float64 value[2];
  for (fmi3ValueReference vr = 0; vr < 4096; ++vr) {
    const size_t lines = cam.log().count();
    // Any type and count: only an unknown value reference is refused as such.
    if (fmu().fmi3GetFloat64(cam.instance(), &vr, 1, value, 1) == fmi3OK ||
        (cam.log().count() == lines + 1 && cam.log().last().find("unknown value reference") == std::string::npos)) {
      served.insert(vr);
    }
  }
  EXPECT_EQ(served, described);
}

// The value references importers store (and the README lists) keep their
// variables.
TEST_F(FmuDescription, ValueReferencesKeepTheirVariables) {
  const std::map<std::string, fmi3ValueReference> documented = {
      {"time", kTime},       {"voltage", kVoltage},       {"grey", kGrey},         {"adCode", kAdCode},
      {"scaled", kScaled},   {"brightness", kBrightness}, {"contrast", kContrast},
  };
  std::map<std::string, fmi3ValueReference> described;
  for (const XmlElement& v : variables()) {
    described[v.attributes.at("name")] = static_cast<fmi3ValueReference>(std::stoul(v.attributes.at("valueReference")));
  }
  EXPECT_EQ(described, documented);
}

// Every unit used is defined; the outputs are the ModelStructure's; a
// declared range is what the binary accepts.
TEST_F(FmuDescription, UnitsStructureAndRangesHold) {
  auto attr = [](const XmlElement& e, const char* key) {
    const auto it = e.attributes.find(key);
    return it == e.attributes.end() ? std::string() : it->second;
  };
  std::set<std::string> units, outputs, structure;
  for (const XmlElement& e : fmu().elements) {
    if (e.tag == "Unit") units.insert(attr(e, "name"));
    if (e.tag == "Output") structure.insert(attr(e, "valueReference"));
  }
  Camera cam;
  size_t ranged = 0;
  for (const XmlElement& v : variables()) {
    SCOPED_TRACE(attr(v, "name"));
    if (!attr(v, "unit").empty()) {
      EXPECT_EQ(units.count(attr(v, "unit")), 1u) << attr(v, "unit");
    }
    if (attr(v, "causality") == "output") outputs.insert(attr(v, "valueReference"));
    if (attr(v, "min").empty() || v.tag != "Int32" || count_of(v) != 1) continue;
    ++ranged;
    const auto vr = static_cast<fmi3ValueReference>(std::stoul(attr(v, "valueReference")));
    const fmi3Int32 min = std::stoi(attr(v, "min")), max = std::stoi(attr(v, "max"));
    for (const fmi3Int32 value : {min, max}) {
      EXPECT_EQ(fmu().fmi3SetInt32(cam.instance(), &vr, 1, &value, 1), fmi3OK) << value;
    }
    for (const fmi3Int32 value : {min - 1, max + 1}) {
      EXPECT_EQ(fmu().fmi3SetInt32(cam.instance(), &vr, 1, &value, 1), fmi3Error) << value;
    }
  }
  EXPECT_GT(ranged, 0u);
  EXPECT_EQ(structure, outputs);
}

// Each variable of the file, as the binary serves it.
TEST_F(FmuDescription, EveryVariableBehavesAsDescribed) {
  Camera cam;
  std::vector<uint64_t> buffer;
  for (const XmlElement& v : variables()) {
    const std::string name = v.attributes.at("name");
    SCOPED_TRACE(name);
    const auto vr = static_cast<fmi3ValueReference>(std::stoul(v.attributes.at("valueReference")));
    const size_t n = count_of(v);
    // Start values hold from instantiation on.
    ASSERT_EQ(get_as(v.tag, cam.instance(), vr, n, buffer), fmi3OK);
    if (v.attributes.count("start") != 0) {
      const std::vector<std::string> starts = list_of(v.attributes.at("start"));
      ASSERT_EQ(starts.size(), n);
      std::vector<uint64_t> expected(n + 1, 0);
      for (size_t i = 0; i < n; ++i) {
        const long start = std::stol(starts[i]);
        const int32_t as_int = static_cast<int32_t>(start);
        const float as_float = static_cast<float>(start);
        unsigned char* element = reinterpret_cast<unsigned char*>(expected.data()) + 4 * i;
        if (v.tag == "Int32") std::memcpy(element, &as_int, 4);
        if (v.tag == "Float32") std::memcpy(element, &as_float, 4);
      }
      EXPECT_EQ(buffer, expected);
    }
  }
  ASSERT_EQ(fmu().fmi3EnterInitializationMode(cam.instance(), false, 0.0, 0.0, false, 0.0), fmi3OK);
  ASSERT_EQ(fmu().fmi3ExitInitializationMode(cam.instance()), fmi3OK);
  std::vector<float> volts(kFrame, 1.0f);
  ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
  ASSERT_EQ(cam.step(0.0, 1.0), fmi3OK);
  for (const XmlElement& v : variables()) {
    const std::string name = v.attributes.at("name");
    SCOPED_TRACE(name);
    const auto vr = static_cast<fmi3ValueReference>(std::stoul(v.attributes.at("valueReference")));
    const size_t n = count_of(v);
    EXPECT_EQ(get_as(v.tag, cam.instance(), vr, n, buffer), fmi3OK);
    EXPECT_EQ(get_as(v.tag, cam.instance(), vr, n + 1, buffer), fmi3Error);
    if (n > 1) {
      EXPECT_EQ(get_as(v.tag, cam.instance(), vr, n - 1, buffer), fmi3Error);
    }
    const std::string other = v.tag == "Int8" ? "UInt64" : "Int8";
    EXPECT_EQ(get_as(other, cam.instance(), vr, n, buffer), fmi3Error);
    EXPECT_NE(cam.log().last().find("is of type " + v.tag), std::string::npos) << cam.log().last();
    // Settable exactly when an input or a parameter; the value read back.
    const std::string causality = v.attributes.at("causality");
    const bool settable = causality == "input" || causality == "parameter";
    ASSERT_EQ(get_as(v.tag, cam.instance(), vr, n, buffer), fmi3OK);
    EXPECT_EQ(set_as(v.tag, cam.instance(), vr, n, buffer), settable ? fmi3OK : fmi3Error);
    std::vector<uint64_t> again;
    ASSERT_EQ(get_as(v.tag, cam.instance(), vr, n, again), fmi3OK);
    EXPECT_EQ(again, buffer);
  }
}

}  // namespace
}  // namespace fmu_test
