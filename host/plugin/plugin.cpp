#include "plugin/plugin.hpp"

#include <filesystem>
#include <system_error>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "common/error.hpp"

#if !defined(SIMHOST_PLUGIN_FROM_INSTALLED) || !defined(SIMHOST_PLUGIN_FROM_BUILD)
#error "SIMHOST_PLUGIN_FROM_INSTALLED and SIMHOST_PLUGIN_FROM_BUILD must name the plug-in relative to simhost"
#endif

namespace simhost {

Plugin::Plugin(const std::string& name) : path_(name) {
  // dlopen takes a name without a slash as a library to search for: a file
  // of that name here is named as a path instead.
  std::error_code ec;
  const bool bare = name.find('/') == std::string::npos;
  if (bare && std::filesystem::exists(name, ec)) path_ = "./" + name;
  from_library_path_ = bare && path_ == name;
  dlerror();  // drop any stale message
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    const std::string reason = why != nullptr ? why : "unknown reason";
    if (from_library_path_) {
      throw HostError("cannot load plug-in " + name + ": no such file here, and the library path has none (" +
                      reason + ")");
    }
    throw HostError("cannot load plug-in " + path_ + ": " + reason);
  }
  const link_map* map = nullptr;
  const bool found = dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
                     map->l_name[0] != '\0';
  file_ = found ? std::string(map->l_name) : path_;
  if (from_library_path_) path_ = name + " (found on the library path: " + file_ + ")";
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

std::vector<std::string> mapped_libraries() {
  std::vector<std::string> files;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        // The program itself comes unnamed; the vDSO has a name but no file.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        }
        return 0;
      },
      &files);
  return files;
}

namespace {

// The directory simhost's own executable is in.
std::filesystem::path executable_directory() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : self.parent_path();
}

// `relative` joined to `dir`, its directory part resolved (no ".."), its file
// name kept as it is (the plug-in's soname, not the file a link points to).
std::string beside(const std::filesystem::path& dir, const char* relative) {
  const std::filesystem::path joined = dir / relative;
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(joined.parent_path(), ec);
  return ((ec ? joined.parent_path() : resolved) / joined.filename()).string();
}

}  // namespace

std::string default_plugin_path() {
  // The plug-in is found relative to simhost itself: installed (bin/ beside
  // lib/) or where the build tree puts it. The first that exists wins.
  const std::filesystem::path dir = executable_directory();
  for (const char* relative : {SIMHOST_PLUGIN_FROM_INSTALLED, SIMHOST_PLUGIN_FROM_BUILD}) {
    const std::string candidate = beside(dir, relative);
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return beside(dir, SIMHOST_PLUGIN_FROM_INSTALLED);
}

}  // namespace simhost
