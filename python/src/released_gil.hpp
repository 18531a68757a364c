// The GIL released around a computation, and the watch for Ctrl-C while it
// runs. Both are made and ended with the GIL held.
#pragma once

#include <Python.h>

#include <chrono>

namespace zentor_python {

// Releases the GIL for its lifetime. Taking it back is the one point where
// a thread of ours waits for the interpreter; a thread that gets there
// while the interpreter is ending (a daemon thread at exit) waits there for
// the process's end instead, touching nothing of Python's.
class ReleasedGil {
 public:
  ReleasedGil();
  ~ReleasedGil();
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  PyThreadState* state_;
};

// Registers, once per process at import, what closes the way back to the
// GIL when the interpreter exits (see ReleasedGil). Needs the GIL.
void watch_interpreter_exit();

// Lets a long call made from the main thread stop at Ctrl-C (or any signal
// with a Python handler), looking at most once per kInterruptInterval. Only
// the main thread runs Python's signal handlers, so a call from another
// thread never looks, nor does a call too short for a look to matter (it
// returns to Python, which runs the handlers, in a few milliseconds). The
// interpreter's C handler writes each signal's number to its wakeup
// descriptor (signal.set_wakeup_fd): while the watch lives, that is a pipe
// of ours, read at each look without the GIL; the GIL is taken back only
// when a signal has come. Where the program has a wakeup descriptor of its
// own (asyncio's), that one is left in place, and each look takes the GIL.
class InterruptWatch {
 public:
  static constexpr std::chrono::milliseconds kInterruptInterval{10};

  // `long_call`: whether the call may run long enough for a look to matter.
  explicit InterruptWatch(bool long_call);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Called with the GIL released. Throws what the signal handler raised
  // (KeyboardInterrupt for Ctrl-C) as pybind11::error_already_set.
  void poll();

 private:
  using Clock = std::chrono::steady_clock;
  void look_with_gil();

  bool main_ = false;
  int pipe_read_ = -1;         // ours, while it is the wakeup descriptor
  Clock::time_point next_look_;
};

}  // namespace zentor_python
