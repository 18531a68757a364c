// The registry of live instances and the log messages.
//
// On Windows (mingw-w64) the printf family is mingw-w64's own C99 one, linked
// in, rather than the system C runtime's, which lacks C99 conversions such as
// %zu on older Windows.
#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
#define __USE_MINGW_ANSI_STDIO 1
#endif
#include "fmu_instances.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zentor_fmu {
namespace {

// Every live instance of the process: a call with any other pointer (null,
// foreign, or freed while its address is not reused) is refused before it is
// used.
// Held for a few pointer steps at a time, so a spin lock: plain C++, no
// threading library to link.
class LiveLock {
 public:
  LiveLock() {
    while (held_.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~LiveLock() { held_.clear(std::memory_order_release); }
  LiveLock(const LiveLock&) = delete;
  LiveLock& operator=(const LiveLock&) = delete;

 private:
  static std::atomic_flag held_;
};
std::atomic_flag LiveLock::held_ = ATOMIC_FLAG_INIT;
Instance* live_instances = nullptr;

void log_to(fmi3LogMessageCallback log, fmi3InstanceEnvironment environment, const char* name, fmi3Status status,
            const char* fn, const char* format, va_list args) {
  char what[400];
  std::vsnprintf(what, sizeof what, format, args);
  char message[512];
  std::snprintf(message, sizeof message, "%s: %s: %s", name, fn, what);
  log(environment, status, kLogCategory, message);
}

}  // namespace

Instance* new_instance(const char* name, fmi3InstanceEnvironment environment, fmi3LogMessageCallback log,
                       bool logging) {
  void* mem = std::calloc(1, sizeof(Instance));
  const size_t name_size = std::strlen(name) + 1;
  char* own_name = static_cast<char*>(std::malloc(name_size));
  if (mem == nullptr || own_name == nullptr) {
    std::free(mem);
    std::free(own_name);
    return nullptr;
  }
  std::memcpy(own_name, name, name_size);
  Instance* in = new (mem) Instance();
  in->name = own_name;
  in->environment = environment;
  in->log = log;
  in->logging = logging;
  start_snapshot(in->now);
  return in;
}

void delete_instance(Instance* in) {
  free_saved_states(*in);
  std::free(in->name);
  in->~Instance();
  std::free(in);
}

void make_live(Instance* in) {
  LiveLock hold;
  in->next_live = live_instances;
  live_instances = in;
}

void unregister_instance(fmi3Instance instance) {
  Instance* in = nullptr;
  {
    LiveLock hold;
    for (Instance** link = &live_instances; *link != nullptr; link = &(*link)->next_live) {
      if (*link == instance) {
        in = *link;
        *link = in->next_live;
        break;
      }
    }
  }
  if (in != nullptr) delete_instance(in);
}

Instance* lookup(fmi3Instance instance) {
  if (instance == nullptr) return nullptr;
  LiveLock hold;
  Instance* found = live_instances;
  while (found != nullptr && found != instance) found = found->next_live;
  return found;
}

void log_message(const Instance& in, fmi3Status status, const char* fn, const char* format, ...) {
  if (!in.logging || in.log == nullptr) return;
  va_list args;
  va_start(args, format);
  log_to(in.log, in.environment, in.name, status, fn, format, args);
  va_end(args);
}

fmi3Status fail(const Instance& in, const char* fn, const char* format, ...) {
  if (in.logging && in.log != nullptr) {
    va_list args;
    va_start(args, format);
    log_to(in.log, in.environment, in.name, fmi3Error, fn, format, args);
    va_end(args);
  }
  return fmi3Error;
}

void log_without_instance(fmi3LogMessageCallback log, bool logging, fmi3InstanceEnvironment environment,
                          const char* fn, const char* format, ...) {
  if (!logging || log == nullptr) return;
  va_list args;
  va_start(args, format);
  log_to(log, environment, kModelIdentifier, fmi3Error, fn, format, args);
  va_end(args);
}

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kInstantiated: return "the instantiated state";
    case Mode::kInitialization: return "initialization mode";
    case Mode::kStep: return "step mode";
    case Mode::kTerminated: return "the terminated state";
  }
  return "?";
}

}  // namespace zentor_fmu
