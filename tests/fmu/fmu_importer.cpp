/*
 * Loads the FMU under test once per process and wraps its FMI 3.0 calls for the tests.
 * use_fmu_source or use_unpacked_fmu records in source() where the FMU comes from, and must run
 * before the first fmu(). That call runs load() once, which either copies a ready directory, token
 * and binary, or unpacks through `fill` into a fresh temporary directory, then opens the binary
 * and binds each fmi3 function by name. Failures are left in Fmu::error for callers to check, and
 * each Camera routes its instance's log into its own LogSink.
 */
#include "fmu_importer.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fmu_test {
namespace {

namespace fs = std::filesystem;

// A new, empty directory for this process to unpack into.
bool make_unpack_directory(std::string& path) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return false;
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  // The name joins the process id, a steady-clock reading reduced modulo 1000000007 and the
  // attempt number, e.g. pid 4242 on attempt 0 gives zentor_fmu_test_4242_<n>_0.
  const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = base / ("zentor_fmu_test_" + std::to_string(pid) + "_" + std::to_string(now % 1000000007u) +
                                 "_" + std::to_string(attempt));
    // create_directory returns false without an error when the directory already exists, so a name
    // left by another run moves on to the next attempt; after 100 taken names this gives up.
    if (fs::create_directory(dir, ec) && !ec) {
      path = dir.string();
      return true;
    }
  }
  return false;
}

// Declared ahead because load() registers it with atexit before the_fmu is defined.
void unload_at_exit();

// Where fmu() takes the FMU from: a directory the archive was unpacked into
// beforehand, or `fill`, which unpacks it into a new temporary directory and
// reads its description.
struct Source {
  FmuSource fill = nullptr;
  std::string directory, token, binary;
};
// A function-local static, so it is constructed on first use rather than depending on static
// initialization order.
Source& source() {
  static Source s;
  return s;
}

#if defined(_WIN32)
void* open_library(const std::string& path, std::string& error) {
  HMODULE h = LoadLibraryW(fs::path(path).wstring().c_str());
  if (h == nullptr) error = "LoadLibrary failed for " + path + ": error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
}
void* find_symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* open_library(const std::string& path, std::string& error) {
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's text
  // instead of during a later call.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
  }
  return h;
}
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void close_library(void* handle) { dlclose(handle); }
#endif

Fmu* load() {
  Fmu* f = new Fmu;
  const Source& s = source();
  // Registered before any early return, so the library and any directory made below are released
  // at exit even when loading fails.
  std::atexit(unload_at_exit);
  if (!s.directory.empty()) {
    f->directory = s.directory;
    f->token = s.token;
    f->binary = s.binary;
  } else if (s.fill == nullptr) {
    f->error = "no FMU given";
    return f;
  } else if (!make_unpack_directory(f->directory)) {
    f->error = "cannot make a directory to unpack into";
    return f;
  } else {
    f->owns_directory = true;
    // On false, `fill` has already set `error`.
    if (!s.fill(*f)) return f;
  }
#if defined(_WIN32)
  const char* const kBinaryName = "ZentorCamera.dll";
#else
  const char* const kBinaryName = "ZentorCamera.so";
#endif
  // An explicit binary wins; otherwise the archive's own is used, e.g.
  // DIR/binaries/x86_64-linux/ZentorCamera.so.
  const std::string binary = !f->binary.empty()
                                 ? f->binary
                                 : (fs::path(f->directory) / "binaries" / platform_tuple() / kBinaryName).string();
  f->handle = open_library(binary, f->error);
  if (f->handle == nullptr) return f;
// A missing symbol leaves its pointer null and appends "missing NAME; " to `error`, and binding
// goes on, so `error` lists every missing function.
#define ZENTOR_FMU_TEST_BIND(name)                                                  \
  f->name = reinterpret_cast<name##TYPE*>(find_symbol(f->handle, #name));           \
  if (f->name == nullptr) f->error += "missing " #name "; ";
  ZENTOR_FMI3_FUNCTIONS(ZENTOR_FMU_TEST_BIND)
#undef ZENTOR_FMU_TEST_BIND
  return f;
}

Fmu* the_fmu = nullptr;

void unload_at_exit() {
  if (the_fmu == nullptr) return;
  if (the_fmu->handle != nullptr) close_library(the_fmu->handle);
  std::error_code ignored;
  if (the_fmu->owns_directory) fs::remove_all(the_fmu->directory, ignored);
  delete the_fmu;
  the_fmu = nullptr;
}

}  // namespace

const char* platform_tuple() {
#if defined(__x86_64__) && defined(_WIN32)
  return "x86_64-windows";
#elif defined(__x86_64__) && defined(__linux__)
  return "x86_64-linux";
#elif defined(__aarch64__) && defined(__linux__)
  return "aarch64-linux";
#else
#error "no FMI platform tuple for this target"
#endif
}

void use_fmu_source(FmuSource fill) { source() = Source{fill, "", "", ""}; }

void use_unpacked_fmu(const std::string& directory, const std::string& token, const std::string& binary) {
  source() = Source{nullptr, directory, token, binary};
}

const XmlElement* Fmu::element(const std::string& tag) const {
  for (const XmlElement& e : elements) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

Fmu& fmu() {
  static std::once_flag once;
  // std::call_once runs load() exactly once even across threads; load always returns an Fmu, so
  // the_fmu is set after this.
  std::call_once(once, [] { the_fmu = load(); });
  return *the_fmu;
}

size_t LogSink::count() {
  std::lock_guard<std::mutex> hold(lock);
  return lines.size();
}

std::string LogSink::last() {
  std::lock_guard<std::mutex> hold(lock);
  return lines.empty() ? std::string() : lines.back().message;
}

void log_message(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category, fmi3String message) {
  LogSink* sink = static_cast<LogSink*>(environment);
  std::lock_guard<std::mutex> hold(sink->lock);
  // Status fmi3OK goes to `notes`, every other status to `lines`, so count() and last() see only
  // errors and warnings.
  auto& to = status == fmi3OK ? sink->notes : sink->lines;
  to.push_back({status, category != nullptr ? category : "", message != nullptr ? message : ""});
}

Camera::Camera(const char* name, bool logging) {
  const std::string resources = fmu().directory + "/resources";
  instance_ = fmu().fmi3InstantiateCoSimulation(name, fmu().token.c_str(), resources.c_str(), false, logging, false,
                                                false, nullptr, 0, &log_, log_message, nullptr);
}

Camera::~Camera() {
  if (instance_ != nullptr) fmu().fmi3FreeInstance(instance_);
}

// The && short-circuits: exit is not called when entering initialization mode fails.
bool Camera::start(double start_time) {
  return fmu().fmi3EnterInitializationMode(instance_, false, 0.0, start_time, false, 0.0) == fmi3OK &&
         fmu().fmi3ExitInitializationMode(instance_) == fmi3OK;
}

fmi3Status Camera::set_voltage(const float* volts) {
  return fmu().fmi3SetFloat32(instance_, &kVoltage, 1, volts, kFrame);
}

fmi3Status Camera::set_parameters(int32_t brightness, int32_t contrast) {
  const fmi3ValueReference vrs[] = {kBrightness, kContrast};
  const fmi3Int32 values[] = {brightness, contrast};
  return fmu().fmi3SetInt32(instance_, vrs, 2, values, 2);
}

fmi3Status Camera::step(double t, double h) {
  bool event = true, terminate = true, early = true;
  double last = -1.0;
  return fmu().fmi3DoStep(instance_, t, h, true, &event, &terminate, &early, &last);
}

Camera::Outputs Camera::outputs() {
  Outputs o = Outputs::frame();
  const bool ok = fmu().fmi3GetFloat32(instance_, &kScaled, 1, o.scaled.data(), kFrame) == fmi3OK &&
                  fmu().fmi3GetUInt16(instance_, &kAdCode, 1, o.ad.data(), kFrame) == fmi3OK &&
                  fmu().fmi3GetUInt8(instance_, &kGrey, 1, o.grey.data(), kFrame) == fmi3OK;
  // Any failed get empties all three vectors, so a caller detects failure by size, as the
  // crosscheck does with grey.size() != kFrame.
  if (!ok) o = Outputs{};
  return o;
}

bool Camera::Outputs::operator==(const Outputs& o) const {
  return same_bits(scaled, o.scaled) && ad == o.ad && grey == o.grey;
}

// memcmp compares bit patterns, so 0.0f and -0.0f differ and NaNs with the same payload compare
// equal, unlike float ==.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace fmu_test
