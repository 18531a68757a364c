// Loaded into simhost with LD_PRELOAD by its tests, to watch and slow its
// file calls as a slow or remote file system would:
//   SIMHOST_SHIM_LOG=FILE      appends a line per fsync ("fsync PATH"),
//                              fdatasync and rename ("rename FROM TO")
//   SIMHOST_SHIM_SLOW_UNLINK_MS=N
//                              each unlink of a name holding "frame_" takes
//                              N ms longer
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <class Function>
Function next_of(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void log_line(const std::string& line) {
  const char* log = std::getenv("SIMHOST_SHIM_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string path_of(int fd) {
  char link[64], target[PATH_MAX + 1] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, PATH_MAX);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
}

}  // namespace

extern "C" {

#define SHIM_EXPORT __attribute__((visibility("default")))

SHIM_EXPORT int fsync(int fd) {
  static const auto next = next_of<int (*)(int)>("fsync");
  log_line("fsync " + path_of(fd));
  return next(fd);
}

SHIM_EXPORT int fdatasync(int fd) {
  static const auto next = next_of<int (*)(int)>("fdatasync");
  log_line("fsync " + path_of(fd));
  return next(fd);
}

SHIM_EXPORT int rename(const char* from, const char* to) {
  static const auto next = next_of<int (*)(const char*, const char*)>("rename");
  log_line(std::string("rename ") + from + " " + to);
  return next(from, to);
}

SHIM_EXPORT int unlink(const char* path) {
  static const auto next = next_of<int (*)(const char*)>("unlink");
  const char* slow = std::getenv("SIMHOST_SHIM_SLOW_UNLINK_MS");
  if (slow != nullptr && std::strstr(path, "frame_") != nullptr) ::usleep(static_cast<useconds_t>(std::atoi(slow)) * 1000);
  return next(path);
}

}  // extern "C"
