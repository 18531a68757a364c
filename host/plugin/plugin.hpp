// Loading a camera model plug-in and binding its host interface by name.
#pragma once

#include <string>
#include <vector>

#include "IrModel.h"
#include "IrModelHooks.h"

namespace simhost {

// The detector signal model a model plug-in exports beside its hooks.
typedef void SignalConvertFn(float power2, float Tint2, float* countEle, float* V3, float* eta2);

// The thirteen hooks of the host interface, bound with their exact types.
using Hooks = IrModelHooks;

// A plug-in opened with dlopen(RTLD_NOW | RTLD_LOCAL); closed on destruction.
//
// A name that exists as a file is that file, also without a slash
// (`myplug.so` in the working directory). Only a bare name that is no file
// here is looked up on the dynamic linker's library path, and the plug-in
// then says so wherever it is named.
class Plugin {
 public:
  // Throws HostError with dlerror()'s text when the file cannot be loaded.
  explicit Plugin(const std::string& name);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The plug-in as messages name it: its path, or for one found on the
  // library path "NAME (found on the library path: FILE)".
  const std::string& path() const { return path_; }
  bool from_library_path() const { return from_library_path_; }
  // The file the dynamic linker loaded.
  const std::string& file() const { return file_; }

  // Address of an exported symbol, or null when the plug-in has none.
  void* symbol(const std::string& name) const;

  // All thirteen hooks; throws HostError naming every missing one.
  Hooks bind_hooks() const;

  // The plug-in's SignalConvert; throws HostError when it has none.
  SignalConvertFn* bind_signal_convert() const;

 private:
  std::string path_;
  std::string file_;
  bool from_library_path_ = false;
  void* handle_ = nullptr;
};

// The files of the shared objects mapped into this process (the plug-in, the
// libraries it and simhost need), as the dynamic linker named them.
std::vector<std::string> mapped_libraries();

// Path of the model plug-in that comes with this simhost: in an install
// tree ../lib/libZentor.so.1 from simhost's directory, in the build tree the
// plug-in built with it (debug: libZentord.so.1). Never an absolute path
// fixed at build time, so both trees may be moved.
std::string default_plugin_path();

}  // namespace simhost
