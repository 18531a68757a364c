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
  for (const std::string& name : hook_names()) {
    if (symbol(name) == nullptr) missing.push_back(name);
  }
  return missing;
}

namespace {

template <class Fn>
void bind(const Plugin& plugin, const char* name, Fn*& slot) {
  slot = reinterpret_cast<Fn*>(plugin.symbol(name));
}

}  // namespace

Hooks Plugin::bind_hooks() const {
  const std::vector<std::string> missing = missing_hooks();
  if (!missing.empty()) {
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    throw HostError("plug-in " + path_ + " lacks the export" + (missing.size() > 1 ? "s " : " ") + list);
  }
  Hooks h;
  // Each hook bound by its own name into the member of that name.
#define SIMHOST_BIND(name) bind(*this, #name, h.name)
  SIMHOST_BIND(init);
  SIMHOST_BIND(terminate_01);
  SIMHOST_BIND(inputValues);
  SIMHOST_BIND(run);
  SIMHOST_BIND(outputPicture);
  SIMHOST_BIND(inputBus1553);
  SIMHOST_BIND(inputBusCAN);
  SIMHOST_BIND(inputCom);
  SIMHOST_BIND(inputPicture);
  SIMHOST_BIND(outputValues);
  SIMHOST_BIND(outputBus1553);
  SIMHOST_BIND(outputBusCAN);
  SIMHOST_BIND(outputBusCom);
#undef SIMHOST_BIND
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
