// Calls into the plug-in during a run, watched so that the plug-in can neither
// hang simhost nor end it unreported.
//
// The run's thread calls every hook (and loads the plug-in) through
// HookWatch::call, which records that the thread is inside the plug-in. A
// watchdog thread waits for the signals the run notes: when the run has not
// ended kHookGracePeriodMs after one, and its thread is inside the plug-in
// still, the watchdog takes the run over. It abandons the run's outputs
// (abandon_active_outputs: its temporary files removed, replaced files put
// back, its lock released), prints "interrupted by SIGINT: the plug-in's run
// had not returned 2 s later" and ends simhost with 128 + the signal's
// number. Should the hook return meanwhile, the run's
// thread waits for that end instead of going on.
//
// A hook that ends the process with exit() or quick_exit() passes through
// handlers registered for that (on_exit, at_quick_exit): they abandon the
// run's outputs the same way, print "the plug-in's run ended the process ..."
// and end simhost with status 1 (2 before the run has started). A plug-in
// that calls _exit() or is killed outright passes no handler; the next run
// removes what it left.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace simhost {

// How long a run may go on after a signal before a hook that does not
// return is abandoned.
inline constexpr int kHookGracePeriodMs = 2000;

class HookWatch {
 public:
  // Starts the watchdog; needs the SignalGuard of the run to be installed.
  HookWatch();
  ~HookWatch();
  HookWatch(const HookWatch&) = delete;
  HookWatch& operator=(const HookWatch&) = delete;

  // The run has started: its first hook is about to be called. An exit
  // before (from the plug-in's constructors or SignalConvert) refuses the run
  // (status 2), as any failure before the first hook does; from here on it
  // fails the run (status 1).
  void mark_started() { started_.store(true); }

  // What `step` is for a call outside the step loop.
  static constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);

  // Calls `body`, which runs the plug-in's `what` (a hook's name, its
  // "constructors" while loading it, its "SignalConvert") in step `step`, and
  // returns what it returns.
  template <class Body>
  decltype(auto) call(const char* what, std::size_t step, Body&& body) {
    enter(what, step);
    const Leave leave{*this};  // also when a hook throws
    return body();
  }

 private:
  enum State : int { kInHost, kInPlugin, kAbandoned };
  struct Leave {
    HookWatch& watch;
    ~Leave() { watch.leave(); }
  };

  void enter(const char* what, std::size_t step) {
    what_.store(what, std::memory_order_relaxed);
    step_.store(step, std::memory_order_relaxed);
    state_.store(kInPlugin, std::memory_order_release);
  }
  void leave();
  // Back in simhost after a call; false when the run has been taken over.
  bool take_back();
  void watch_for_signals();
  // Takes the run over from a thread inside the plug-in; false when the run's
  // thread is back in simhost (or already taken over).
  bool take_over(int from_state);
  friend void end_run_on_plugin_exit(int status, bool quick);

  std::atomic<int> state_{kInHost};
  std::atomic<const char*> what_{""};
  std::atomic<std::size_t> step_{kNoStep};
  std::atomic<bool> started_{false};
  int stop_[2] = {-1, -1};  // a pipe: the watchdog ends when it becomes readable
  std::thread watchdog_;
};

}  // namespace simhost
