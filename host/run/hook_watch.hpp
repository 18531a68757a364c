// The plug-in's call in progress during a run, recorded where the process
// that supervises the run reads it (run/supervisor.hpp): which hook (or the
// plug-in's "constructors" while it loads, its "SignalConvert"), in which
// step, and whether the run has started. When the run's process ends without
// reporting its end, the supervisor names the call it ended in.
//
// The record lives in memory shared with the supervisor, and a call costs
// two stores and a short copy: nothing the step's time would show.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

namespace simhost {

struct CallRecord {
  // What `step` is for a call outside the step loop.
  static constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);

  std::atomic<int> in_plugin{0};
  std::atomic<int> started{0};  // the first hook has been called
  std::atomic<std::size_t> step{kNoStep};
  char what[32] = {};  // the call's name, ended by a NUL byte
};

class HookWatch {
 public:
  static constexpr std::size_t kNoStep = CallRecord::kNoStep;

  explicit HookWatch(CallRecord& record) : record_(record) {}

  // The run has started: its first hook is about to be called. A process
  // that ends before (in the plug-in's constructors or SignalConvert) refuses
  // the run (status 2), as any failure before the first hook does; from here
  // on it fails the run (status 1).
  void mark_started() { record_.started.store(1); }

  // Calls `body`, which runs the plug-in's `what` in step `step`, and returns
  // what it returns.
  template <class Body>
  decltype(auto) call(const char* what, std::size_t step, Body&& body) {
    std::strncpy(record_.what, what, sizeof record_.what - 1);
    record_.step.store(step, std::memory_order_relaxed);
    record_.in_plugin.store(1, std::memory_order_release);
    const Leave leave{record_};  // also when a hook throws
    return body();
  }

 private:
  struct Leave {
    CallRecord& record;
    ~Leave() { record.in_plugin.store(0, std::memory_order_release); }
  };

  CallRecord& record_;
};

}  // namespace simhost
