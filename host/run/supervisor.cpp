#include "run/supervisor.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/signals.hpp"
#include "outputs/staged_files.hpp"

namespace simhost {
namespace {

// How often the supervisor looks at the child when the system cannot tell
// it at once that the child has ended (no pidfd).
constexpr int kPollIntervalMs = 20;

// The call record, in memory that the child's writes reach.
class SharedCallRecord {
 public:
  SharedCallRecord() {
    void* memory = ::mmap(nullptr, sizeof(CallRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw HostError(std::string("cannot share memory with the run: ") + std::strerror(errno));
    record_ = new (memory) CallRecord;
  }
  ~SharedCallRecord() {
    record_->~CallRecord();
    ::munmap(record_, sizeof(CallRecord));
  }
  SharedCallRecord(const SharedCallRecord&) = delete;
  SharedCallRecord& operator=(const SharedCallRecord&) = delete;
  CallRecord& get() { return *record_; }

 private:
  CallRecord* record_ = nullptr;
};

// In the forked child: the run, then its status reported and the process
// ended without unwinding into the parent's frames. The child dies with the
// supervisor.
[[noreturn]] void be_the_run(const std::function<int(SupervisedRun&)>& run, pid_t supervisor, int journal_fd,
                             CallRecord& calls) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != supervisor) ::_exit(1);
  renew_signal_wake_in_child();
  SupervisedRun supervised{journal_fd, calls};
  int status = 1;
  try {
    status = run(supervised);
  } catch (...) {
    // run reports its own failures; anything else ends the child unreported
  }
  std::fflush(nullptr);
  journal_run_end(journal_fd, status);
  ::_exit(status);
}

// Reads what is there to read on `fd` (non-blocking) into `journal`; false
// once the stream has ended.
bool read_journal(int fd, FilesJournal& journal) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      journal.take(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

void drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

std::string signal_abbreviation(int number) {
  const char* abbreviation = ::sigabbrev_np(number);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(number);
}

// " (step N)" for a call within a step, nothing otherwise.
std::string step_of(const CallRecord& calls) {
  const std::size_t step = calls.step.load();
  return step == CallRecord::kNoStep ? "" : " (step " + std::to_string(step) + ")";
}

// How the child ended, and the call it was in, as the supervisor's line
// says it; returns the run's status.
int report_unreported_end(int wait_status, bool killed_after_grace, int signal_sent, const CallRecord& calls) {
  const std::string what = calls.what;
  const bool in_plugin = calls.in_plugin.load() != 0;
  const int failed = calls.started.load() != 0 ? 1 : 2;
  std::string line;
  int status = failed;
  if (killed_after_grace) {
    line = "interrupted by " + signal_abbreviation(signal_sent) + ": " +
           (in_plugin ? "the plug-in's " + what + " had not returned " : std::string("the run had not ended ")) +
           std::to_string(kHookGracePeriodMs / 1000) + " s later" + step_of(calls);
    status = 128 + signal_sent;
  } else {
    std::string how;
    if (WIFSIGNALED(wait_status)) {
      const int number = WTERMSIG(wait_status);
      how = signal_abbreviation(number);
      if (number == signal_sent) status = 128 + number;
    } else {
      how = "exit status " + std::to_string(WEXITSTATUS(wait_status));
    }
    line = in_plugin ? "the plug-in's " + what + " ended the process with " + how + step_of(calls)
                     : "the run's process ended with " + how + " without reporting its end" + step_of(calls);
  }
  std::fprintf(stderr, "simhost: error: %s\n", line.c_str());
  return status;
}

}  // namespace

int supervise_run(const std::function<int(SupervisedRun&)>& run) {
  SharedCallRecord calls;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw HostError(std::string("cannot create a pipe: ") + std::strerror(errno));
  std::fflush(nullptr);
  const pid_t supervisor = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw HostError(std::string("cannot start the run's process: ") + std::strerror(error));
  }
  if (child == 0) {
    ::close(fds[0]);
    be_the_run(run, supervisor, fds[1], calls.get());
  }
  ::close(fds[1]);
  const int journal_fd = fds[0];
  ::fcntl(journal_fd, F_SETFL, ::fcntl(journal_fd, F_GETFL) | O_NONBLOCK);
  // Readable once the child has ended, whoever holds its pipe open then.
  const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));

  FilesJournal journal;
  bool journal_open = true;
  int signal_sent = 0;
  bool killed_after_grace = false;
  std::chrono::steady_clock::time_point deadline;
  int wait_status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &wait_status, WNOHANG);
    if (ended == child) break;
    if (signal_sent == 0 && caught_signal() != 0) {
      signal_sent = caught_signal();
      ::kill(child, signal_sent);
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHookGracePeriodMs);
    }
    int timeout = child_fd >= 0 ? -1 : kPollIntervalMs;
    if (signal_sent != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 && !killed_after_grace) {
        ::kill(child, SIGKILL);
        killed_after_grace = true;
        continue;
      }
      if (!killed_after_grace) timeout = timeout < 0 ? static_cast<int>(left.count()) + 1 : std::min<int>(timeout, left.count() + 1);
    }
    pollfd watched[3] = {{journal_open ? journal_fd : -1, POLLIN, 0},
                         {child_fd, POLLIN, 0},
                         {signal_sent == 0 ? signal_wake_fd() : -1, POLLIN, 0}};
    if (::poll(watched, 3, timeout) < 0 && errno != EINTR) {
      throw HostError(std::string("cannot watch the run's process: ") + std::strerror(errno));
    }
    if (watched[0].revents != 0) journal_open = read_journal(journal_fd, journal);
    if (watched[2].revents != 0) drain(signal_wake_fd());
  }
  if (journal_open) read_journal(journal_fd, journal);
  ::close(journal_fd);
  if (child_fd >= 0) ::close(child_fd);

  if (journal.reported_status() >= 0) return journal.reported_status();
  journal.resolve();
  return report_unreported_end(wait_status, killed_after_grace, signal_sent, calls.get());
}

}  // namespace simhost
