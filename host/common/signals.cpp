#include "common/signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace simhost {
namespace {

volatile std::sig_atomic_t g_caught = 0;
int g_wake[2] = {-1, -1};

extern "C" void note_signal(int number) {
  const int saved = errno;
  if (g_caught == 0) g_caught = number;
  if (g_wake[1] >= 0) {
    const char byte = 1;
    (void)!::write(g_wake[1], &byte, 1);  // non-blocking; a full pipe is readable already
  }
  errno = saved;
}

// Signals whose default action ends the process and that nothing in simhost
// raises by a fault of its own or of the plug-in.
std::vector<int> noted_signals() {
  std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                        SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) s.push_back(n);
  return s;
}

struct Saved {
  int number;
  struct sigaction action;
};
std::vector<Saved> g_saved;

}  // namespace

Interrupted::Interrupted(int number) : HostError("interrupted by " + signal_name(number)) {}

SignalGuard::SignalGuard() {
  g_caught = 0;
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
  for (int number : noted_signals()) {
    struct sigaction old;
    if (::sigaction(number, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;
    if (::sigaction(number, &action, &old) == 0) g_saved.push_back({number, old});
  }
}

void restore_signal_actions() {
  for (const Saved& s : g_saved) ::sigaction(s.number, &s.action, nullptr);
}

SignalGuard::~SignalGuard() {
  restore_signal_actions();
  g_saved.clear();
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void renew_signal_wake_in_child() {
  g_caught = 0;
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
}

int caught_signal() { return g_caught; }

int signal_wake_fd() { return g_wake[0]; }

void throw_if_signalled() {
  if (const int n = g_caught) throw Interrupted(n);
}

std::string signal_name(int number) {
  const char* abbrev = ::sigabbrev_np(number);
  if (abbrev != nullptr) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(number);
}

}  // namespace simhost
