// Signals during a run: every catchable signal whose default would end
// simhost on the spot becomes a note instead, so the run stops at the next
// check and removes its partial outputs on the way out.
#pragma once

#include <string>

#include "common/error.hpp"

namespace simhost {

// A run ended by signal `number`; main reports it and exits with 128 + number.
class Interrupted : public HostError {
 public:
  explicit Interrupted(int number);
};

// Installs the handlers for its lifetime (one at a time). Signals ignored
// when simhost started (nohup, a parent's SIG_IGN) stay ignored. The fault
// signals a crashing plug-in raises (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP, SIGSYS) keep their default: a later run removes what such
// a run left behind. Handlers are installed without SA_RESTART, so a blocking
// read, write or open returns with EINTR.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
};

// Gives every signal the guard notes back the action it had before; in a
// process forked while a guard is installed, so that those signals end it.
void restore_signal_actions();

// In a process forked while a guard is installed: gives it a self-pipe of
// its own (see signal_wake_fd), so that the signals the parent notes wake
// the parent alone, and forgets any signal noted before the fork.
void renew_signal_wake_in_child();

// The first signal noted since the guard was installed, or 0.
int caught_signal();

// Becomes readable once a signal has been noted (a self-pipe), so a wait for
// input can include it; -1 without a guard.
int signal_wake_fd();

// Throws Interrupted when a signal has been noted.
void throw_if_signalled();

// "SIGINT", "SIGHUP", ..., or "signal N".
std::string signal_name(int number);

}  // namespace simhost
