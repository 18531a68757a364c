// The host interface as written once in IrModel.h: the plug-in's version
// script holds exactly the listed names, and the binder fills each hook by
// its own name.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "IrModel.h"
#include "IrModelHooks.h"

namespace {

// The names under "global:" of a version script.
std::set<std::string> global_names(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::set<std::string> names;
  bool global = false;
  std::string word;
  while (text >> word) {
    if (word == "global:") {
      global = true;
    } else if (word == "local:") {
      global = false;
    } else if (global && word.size() > 1 && word.back() == ';') {
      names.insert(word.substr(0, word.size() - 1));
    }
  }
  return names;
}

TEST(HostInterface, VersionScriptExportsExactlyTheListedNames) {
  std::set<std::string> listed(std::begin(kIrModelHookNames), std::end(kIrModelHookNames));
  listed.insert(std::begin(kIrModelStateNames), std::end(kIrModelStateNames));
  listed.insert(std::begin(kIrModelRoutineNames), std::end(kIrModelRoutineNames));
  EXPECT_EQ(13u + 5u + 3u, listed.size()) << "no name listed twice";
  EXPECT_EQ(listed, global_names(ZENTOR_VERSION_SCRIPT));
  // The plug-in with the host interface only is linked with a script made
  // from the same list.
  EXPECT_EQ(std::set<std::string>(std::begin(kIrModelHookNames), std::end(kIrModelHookNames)),
            global_names(HOOKS_ONLY_VERSION_SCRIPT));
}

TEST(HostInterface, BinderFillsEachHookByItsOwnName) {
  void* library = dlopen(HOOKS_ONLY_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  IrModelHooks hooks;
  std::vector<std::string> missing;
  EXPECT_EQ(0, irmodel_bind_hooks(library, hooks, [&](const char* name) { missing.push_back(name); }));
  EXPECT_TRUE(missing.empty());
  // Each member holds the address exported under the member's name.
  const void* bound[] = {
#define IRMODEL_TEST_MEMBER_(result, name, params, type) reinterpret_cast<const void*>(hooks.name),
      IRMODEL_HOOKS(IRMODEL_TEST_MEMBER_)
#undef IRMODEL_TEST_MEMBER_
  };
  ASSERT_EQ(std::size(kIrModelHookNames), std::size(bound));
  for (std::size_t i = 0; i < std::size(kIrModelHookNames); ++i) {
    EXPECT_EQ(dlsym(library, kIrModelHookNames[i]), bound[i]) << kIrModelHookNames[i];
  }
  // The hooks work through the table: a life cycle and one step.
  InitParam param{0, nullptr};
  ASSERT_TRUE(hooks.init(param));
  std::vector<float> volts(IRMODEL_FRAME_SAMPLES, 0.0f);
  std::vector<char> grey(IRMODEL_OUTPUT_FRAME_BYTES, 1);
  hooks.inputValues(volts.data(), IRMODEL_INPUT_FRAME_BYTES);
  EXPECT_EQ(0, hooks.run());
  hooks.outputPicture(grey.data(), IRMODEL_OUTPUT_FRAME_BYTES);
  EXPECT_EQ(std::vector<char>(IRMODEL_OUTPUT_FRAME_BYTES, static_cast<char>(128)), grey);
  EXPECT_TRUE(hooks.terminate_01());
  // This plug-in exports nothing else.
  for (const char* name : kIrModelStateNames) EXPECT_EQ(nullptr, dlsym(library, name)) << name;
  dlclose(library);
}

TEST(HostInterface, BinderNamesEveryMissingHookInListOrder) {
  void* library = dlopen(PALVEX_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  IrModelHooks hooks;
  std::vector<std::string> missing;
  EXPECT_EQ(13, irmodel_bind_hooks(library, hooks, [&](const char* name) { missing.push_back(name); }));
  const std::vector<std::string> want = {"init",         "inputValues",   "inputBus1553",  "inputBusCAN",  "inputCom",
                                         "inputPicture", "run",           "outputValues",  "outputBus1553",
                                         "outputBusCAN", "outputBusCom",  "outputPicture", "terminate_01"};
  EXPECT_EQ(want, missing);
  EXPECT_EQ(nullptr, hooks.init);
  EXPECT_EQ(nullptr, hooks.terminate_01);
  dlclose(library);
}

}  // namespace
