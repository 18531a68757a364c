#include "run/hook_watch.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/signals.hpp"
#include "outputs/staged_files.hpp"

namespace simhost {

void end_run_on_plugin_exit(int status, bool quick);

namespace {

// The watch of the run in progress, for the exit handlers; null outside a run.
std::atomic<HookWatch*> g_active_watch{nullptr};

constexpr int kRetakeIntervalMs = 50;

// Waits until `fd` or `other_fd` becomes readable or `timeout_ms` pass (-1:
// no limit); true when `fd` has. A negative descriptor never becomes readable.
bool readable_within(int fd, int timeout_ms, int other_fd = -1) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {other_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeout_ms);
    if (n > 0) return fds[0].revents != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// The message's tail: " (step N)" for a call within a step, nothing otherwise.
void format_step(char* buffer, std::size_t size, std::size_t step) {
  if (step == HookWatch::kNoStep) {
    buffer[0] = '\0';
  } else {
    std::snprintf(buffer, size, " (step %zu)", step);
  }
}

// Writes `text` to standard error without allocating: the thread inside the
// plug-in may hold the allocator's lock.
void write_error_line(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

extern "C" void end_run_on_exit(int status, void*) { end_run_on_plugin_exit(status, false); }
extern "C" void end_run_on_quick_exit() { end_run_on_plugin_exit(0, true); }

}  // namespace

// Runs in the thread that called exit() or quick_exit() while a run is
// watched: simhost itself ends a run only by returning from it, so the call
// is the plug-in's.
void end_run_on_plugin_exit(int status, bool quick) {
  HookWatch* watch = g_active_watch.load();
  if (watch == nullptr) return;
  if (!watch->take_over(HookWatch::kInPlugin) && !watch->take_over(HookWatch::kInHost)) {
    for (;;) ::pause();  // the watchdog has taken the run over and ends the process
  }
  abandon_active_outputs();
  char step[48];
  format_step(step, sizeof step, watch->step_.load());
  char how[48];
  if (quick) {
    std::snprintf(how, sizeof how, "quick_exit()");
  } else {
    std::snprintf(how, sizeof how, "exit status %d", status);
  }
  char line[256];
  std::snprintf(line, sizeof line, "simhost: error: the plug-in's %s ended the process with %s%s\n",
                watch->what_.load(), how, step);
  write_error_line(line);
  ::_exit(watch->started_.load() ? 1 : 2);
}

HookWatch::HookWatch() {
  static std::once_flag handlers_registered;
  std::call_once(handlers_registered, [] {
    ::on_exit(end_run_on_exit, nullptr);
    std::at_quick_exit(end_run_on_quick_exit);
  });
  if (::pipe2(stop_, O_CLOEXEC) != 0) throw HostError(std::string("cannot create a pipe: ") + std::strerror(errno));
  g_active_watch.store(this);
  // The watchdog blocks every signal, so that each reaches the run's thread
  // and ends its blocking calls with EINTR.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  watchdog_ = std::thread([this] { watch_for_signals(); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

HookWatch::~HookWatch() {
  const char byte = 1;
  (void)!::write(stop_[1], &byte, 1);
  watchdog_.join();
  g_active_watch.store(nullptr);
  for (int fd : stop_) ::close(fd);
}

void HookWatch::leave() {
  if (take_back()) return;
  for (;;) ::pause();  // taken over: the watchdog or an exit handler ends the process
}

bool HookWatch::take_back() {
  int expected = kInPlugin;
  return state_.compare_exchange_strong(expected, kInHost);
}

bool HookWatch::take_over(int from_state) {
  int expected = from_state;
  return state_.compare_exchange_strong(expected, kAbandoned);
}

void HookWatch::watch_for_signals() {
  // Until a signal is noted or the run ends.
  if (readable_within(stop_[0], -1, signal_wake_fd())) return;
  // The run ends by itself within the grace period as a rule.
  if (readable_within(stop_[0], kHookGracePeriodMs)) return;
  // Not ended: abandon the hook the run's thread is in, once it is in one.
  while (!take_over(kInPlugin)) {
    if (readable_within(stop_[0], kRetakeIntervalMs)) return;
  }
  abandon_active_outputs();
  const int number = caught_signal();
  const char* abbreviation = ::sigabbrev_np(number);
  char step[48];
  format_step(step, sizeof step, step_.load());
  char line[256];
  std::snprintf(line, sizeof line,
                "simhost: error: interrupted by SIG%s: the plug-in's %s had not returned %d s later%s\n",
                abbreviation != nullptr ? abbreviation : "?", what_.load(), kHookGracePeriodMs / 1000, step);
  write_error_line(line);
  ::_exit(128 + number);
}

}  // namespace simhost
