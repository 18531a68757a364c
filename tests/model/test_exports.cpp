// What the built plug-in shows the dynamic linker: exactly its 21 exports,
// its soname, and its load-time needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "elf_dynamic.hpp"

namespace {

TEST(PluginExportsTest, ExportsExactlyTheHostInterface) {
  const testing_elf::DynamicInfo info = testing_elf::read_dynamic(ZENTOR_PLUGIN_PATH);
  ASSERT_EQ(info.error, "");
  const std::set<std::string> expected = {
      // life cycle, frame step, bus and auxiliary hooks
      "init", "terminate_01", "inputValues", "run", "outputPicture", "inputBus1553", "inputBusCAN", "inputCom",
      "inputPicture", "outputValues", "outputBus1553", "outputBusCAN", "outputBusCom",
      // model state
      "g_inputPicture", "g_outputPicture", "g_pConvertData", "g_pY16Data", "g_bInit",
      // the model's own conversion routines
      "SignalConvert", "MapVotageToAD", "Map16BitToGrey8"};
  EXPECT_EQ(info.exported, expected);
}

TEST(PluginExportsTest, SonameAndLoadTimeNeeds) {
  const testing_elf::DynamicInfo info = testing_elf::read_dynamic(ZENTOR_PLUGIN_PATH);
  ASSERT_EQ(info.error, "");
  EXPECT_EQ(info.soname, ZENTOR_DEBUG_BUILD ? "libZentord.so.1" : "libZentor.so.1");
  auto needs = [&](const std::string& lib) {
    return std::find(info.needed.begin(), info.needed.end(), lib) != info.needed.end();
  };
  EXPECT_EQ(needs("libQt5Core.so.5"), ZENTOR_WITH_QT != 0);
  // The plug-in carries its own conversion routines: it never loads the library.
  for (const std::string& lib : info.needed) {
    EXPECT_EQ(lib.rfind("libPalvex", 0), std::string::npos) << lib;
  }
}

}  // namespace
