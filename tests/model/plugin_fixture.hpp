// Test fixture: every test starts with a freshly loaded plug-in (RTLD_LOCAL,
// as a host loads a model) and ends with it released and unloaded, so that the
// process-wide model state starts from zero in each test.
#pragma once

#include <gtest/gtest.h>

#include "plugin_host.hpp"

namespace model_test {

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(p.load(plugin_path(), RTLD_NOW | RTLD_LOCAL, error)) << error;
    ASSERT_FALSE(*p.g_bInit) << "model state survived from an earlier load";
  }

  void TearDown() override {
    p.unload();
    void* still = dlopen(plugin_path(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the plug-in stayed loaded after dlclose";
    if (still != nullptr) dlclose(still);
  }

  // Loads a ready model: init returned true.
  void ready() { ASSERT_TRUE(p.init(init_param())); }

  Plugin p;
};

}  // namespace model_test
