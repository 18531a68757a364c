#include "plugin/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/signals.hpp"

namespace simhost {
namespace {

// What goes through the pipe: notes as lines "n<text>\n", then the answer as
// "a<text>" up to the end of the stream.
constexpr char kNoteTag = 'n';
constexpr char kAnswerTag = 'a';

// The child's process group: killed and the child reaped when this object
// goes, so that no process of the child outlives it, also when a signal or a
// failed write ends simhost.
class ChildGroup {
 public:
  explicit ChildGroup(pid_t pid) : pid_(pid) { ::setpgid(pid_, pid_); }  // the child does the same: no race
  ~ChildGroup() {
    if (pid_ > 0) kill();
  }
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  // Waits for the child to end, then ends whatever it started, and returns
  // its wait status. (While the ended child is not reaped, its group's number
  // cannot pass to another process.)
  int end() {
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      throw_if_signalled();
    }
    return kill();
  }

  // Kills the group now and returns the child's wait status.
  int kill() {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// In the forked child: does `work` and leaves without unwinding. The child
// dies with simhost (also when simhost is killed outright) and takes the
// default action of every signal again.
[[noreturn]] void be_the_child(const std::function<void(ChildChannel&)>& work, pid_t parent, int fd) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  restore_signal_actions();
  ChildChannel channel(fd);
  work(channel);
  ::close(fd);
  ::_exit(0);
}

// Reads what the child sends into `report` until the stream ends.
class ChildReader {
 public:
  enum Result { kEnded, kTimeLimit, kRefused };

  ChildReader(ChildReport& report, const std::function<bool(const std::string&)>& may_go_on)
      : report_(report), may_go_on_(may_go_on) {}

  // A signal ends the wait by throwing Interrupted.
  Result read(int fd, int time_limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
    const int wake = signal_wake_fd();
    char buffer[4096];
    for (;;) {
      throw_if_signalled();
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return kTimeLimit;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) continue;
      if (fds[0].revents == 0) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return kEnded;
      if (!take(buffer, static_cast<std::size_t>(n))) return kRefused;
    }
  }

  bool answered() const { return answered_; }

 private:
  // False when a note is refused.
  bool take(const char* bytes, std::size_t size) {
    if (answered_) {
      report_.answer.append(bytes, size);
      return true;
    }
    pending_.append(bytes, size);
    while (!pending_.empty()) {
      if (pending_[0] == kAnswerTag) {
        answered_ = true;
        report_.answer = pending_.substr(1);
        pending_.clear();
        return true;
      }
      const std::size_t end = pending_.find('\n');
      if (end == std::string::npos) return true;
      report_.last_note = pending_.substr(1, end - 1);
      pending_.erase(0, end + 1);
      if (!may_go_on_(report_.last_note)) return false;
    }
    return true;
  }

  ChildReport& report_;
  const std::function<bool(const std::string&)>& may_go_on_;
  std::string pending_;
  bool answered_ = false;
};

}  // namespace

void ChildChannel::note(const std::string& text) {
  std::string line = kNoteTag + text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  send(line + "\n");
}

void ChildChannel::answer(const std::string& text) { send(kAnswerTag + text); }

void ChildChannel::send(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // simhost has stopped listening
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

ChildReport run_in_child(const std::function<void(ChildChannel&)>& work, int time_limit_ms,
                         const std::function<bool(const std::string& note)>& may_go_on) {
  throw_if_signalled();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw HostError(std::string("cannot create a pipe: ") + std::strerror(errno));
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw HostError(std::string("cannot start a process: ") + std::strerror(error));
  }
  if (pid == 0) {
    ::close(fds[0]);
    be_the_child(work, parent, fds[1]);
  }
  ::close(fds[1]);
  const Descriptor from_child(fds[0]);
  ChildGroup group(pid);
  ChildReport report;
  ChildReader reader(report, may_go_on);
  switch (reader.read(from_child.get(), time_limit_ms)) {
    case ChildReader::kTimeLimit:
      group.kill();
      report.ending = ChildReport::kTimedOut;
      return report;
    case ChildReader::kRefused:
      group.kill();
      report.ending = ChildReport::kStopped;
      return report;
    case ChildReader::kEnded:
      break;
  }
  const int status = group.end();
  if (WIFSIGNALED(status)) {
    report.ending = ChildReport::kCrashed;
    report.signal = WTERMSIG(status);
  } else if (!reader.answered()) {
    report.ending = ChildReport::kExited;
    report.exit_status = WEXITSTATUS(status);
  }
  return report;
}

}  // namespace simhost
