#include "released_gil.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <pybind11/pybind11.h>

namespace zentor_python {

namespace {

// ---- the way back to the GIL ---------------------------------------------------

// Whether threads may still take the GIL back. The interpreter's exit
// (its atexit callbacks, which run before it starts ending the threads left)
// closes it: from then on a thread of a call that comes back waits for the
// process's end, as the interpreter would end it there; the thread that
// closed it (the one running the exit) goes through.
struct ExitGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  std::thread::id closer;
  int returning = 0;  // threads taking the GIL back now
};

ExitGate*& gate() {
  static ExitGate* current = [] {
    // A child made by fork() has no thread of ours in a call, and the
    // parent's lock may have been held by one.
    pthread_atfork(nullptr, nullptr, [] { gate() = new ExitGate; });
    return new ExitGate;
  }();
  return current;
}

// Python's atexit callback: closes the gate once every thread on its way
// back holds the GIL (they need it, so it is released while they come).
PyObject* close_exit_gate(PyObject*, PyObject*) {
  ExitGate& g = *gate();
  Py_BEGIN_ALLOW_THREADS {
    std::unique_lock<std::mutex> lock(g.mutex);
    g.closed = true;
    g.closer = std::this_thread::get_id();
    g.changed.wait(lock, [&g] { return g.returning == 0; });
  }
  Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

PyMethodDef g_close_exit_gate = {"_close_exit_gate", close_exit_gate, METH_NOARGS, nullptr};

}  // namespace

ReleasedGil::ReleasedGil() : state_(PyEval_SaveThread()) {}

ReleasedGil::~ReleasedGil() {
  ExitGate& g = *gate();
  {
    std::unique_lock<std::mutex> lock(g.mutex);
    if (g.closed && g.closer != std::this_thread::get_id()) {
      for (;;) g.changed.wait(lock);
    }
    ++g.returning;
  }
  PyEval_RestoreThread(state_);
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    --g.returning;
  }
  g.changed.notify_all();
}

void watch_interpreter_exit() {
  namespace py = pybind11;
  const py::object callback = py::reinterpret_steal<py::object>(PyCFunction_New(&g_close_exit_gate, nullptr));
  if (!callback) throw py::error_already_set();
  py::module_::import("atexit").attr("register")(callback);
}

// ---- Ctrl-C ------------------------------------------------------------------------

namespace {

// The pipe the watches of the main thread's calls make the wakeup
// descriptor, made at first use and made anew in a child made by fork()
// (the parent's would be shared with it). Both ends non-blocking: the
// interpreter's handler never waits to write, and a look never waits to read.
struct WakeupPipe {
  int read = -1;
  int write = -1;
};

WakeupPipe& wakeup_pipe() {
  static WakeupPipe pipe_ends;
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] {
      if (pipe_ends.read >= 0) close(pipe_ends.read);
      if (pipe_ends.write >= 0) close(pipe_ends.write);
      pipe_ends = WakeupPipe{};
    });
    return true;
  }();
  (void)registered;
  if (pipe_ends.read < 0) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) pipe_ends = WakeupPipe{ends[0], ends[1]};
  }
  return pipe_ends;
}

// Reads everything in the pipe; whether anything was there.
bool drained(int fd) {
  bool any = false;
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) any = true;
  return any;
}

bool on_main_thread() {
  namespace py = pybind11;
  const py::module_ threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace

InterruptWatch::InterruptWatch(bool long_call)
    : main_(long_call && on_main_thread()), next_look_(Clock::now() + kInterruptInterval) {
  if (!main_) return;
  const WakeupPipe& pipe_ends = wakeup_pipe();
  if (pipe_ends.read < 0) return;
  drained(pipe_ends.read);
  namespace py = pybind11;
  const py::object set_wakeup_fd = py::module_::import("signal").attr("set_wakeup_fd");
  const int previous = set_wakeup_fd(pipe_ends.write).cast<int>();
  if (previous >= 0) {
    // The program's own descriptor stays: it is how it hears of signals.
    set_wakeup_fd(previous);
    return;
  }
  pipe_read_ = pipe_ends.read;
}

InterruptWatch::~InterruptWatch() {
  if (pipe_read_ < 0) return;
  // Called with the GIL held, maybe while the call's error (a
  // KeyboardInterrupt) is set: that one is kept, and an error here would
  // have nowhere to go.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* signal = PyImport_ImportModule("signal");
  PyObject* none = signal != nullptr ? PyObject_CallMethod(signal, "set_wakeup_fd", "i", -1) : nullptr;
  if (none == nullptr) PyErr_Clear();
  Py_XDECREF(none);
  Py_XDECREF(signal);
  PyErr_Restore(type, value, traceback);
}

void InterruptWatch::poll() {
  if (!main_) return;
  const auto now = Clock::now();
  if (now < next_look_) return;
  next_look_ = now + kInterruptInterval;
  if (pipe_read_ < 0 || drained(pipe_read_)) look_with_gil();
}

void InterruptWatch::look_with_gil() {
  pybind11::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace zentor_python
