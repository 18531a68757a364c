#include "plugin.hpp"

#include <dlfcn.h>

#include "error.hpp"

#ifndef SIMHOST_DEFAULT_PLUGIN
#error "SIMHOST_DEFAULT_PLUGIN must name the model plug-in built with simhost"
#endif

namespace simhost {

const std::vector<std::string>& hook_names() {
  static const std::vector<std::string> names = {
      "init",         "inputValues",   "inputBus1553", "inputBusCAN",  "inputCom",
      "inputPicture", "run",           "outputValues", "outputBus1553", "outputBusCAN",
      "outputBusCom", "outputPicture", "terminate_01"};
  return names;
}

Plugin::Plugin(const std::string& path) : path_(path) {
  dlerror();  // drop any stale message
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw HostError("cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown reason"));
  }
}

Plugin::~Plugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* Plugin::symbol(const std::string& name) const {
  dlerror();
  void* address = dlsym(handle_, name.c_str());
  if (dlerror() != nullptr) return nullptr;
  return address;
}

std::vector<std::string> Plugin::missing_hooks() const {
  std::vector<std::string> missing;
  Hooks unused;
  irmodel_bind_hooks(handle_, unused, [&](const char* name) { missing.push_back(name); });
  return missing;
}

Hooks Plugin::bind_hooks() const {
  Hooks h;
  std::string list;
  const int absent = irmodel_bind_hooks(handle_, h, [&](const char* name) {
    list += (list.empty() ? "" : ", ") + std::string(name);
  });
  if (absent > 0) throw HostError("plug-in " + path_ + " lacks the export" + (absent > 1 ? "s " : " ") + list);
  return h;
}

SignalConvertFn* Plugin::bind_signal_convert() const {
  SignalConvertFn* fn = reinterpret_cast<SignalConvertFn*>(symbol("SignalConvert"));
  if (fn == nullptr) {
    throw HostError("plug-in " + path_ + " lacks the export SignalConvert, which the built-in scenes need");
  }
  return fn;
}

std::string default_plugin_path() { return SIMHOST_DEFAULT_PLUGIN; }

}  // namespace simhost
