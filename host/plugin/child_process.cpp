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
#include <sys/syscall.h>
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
  ~Descriptor() { close_now(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void close_now() const {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  mutable int fd_;
};

// In the forked child: does `work` and leaves without unwinding. The child
// dies with simhost (also when simhost is killed outright), takes the
// default action of every signal again, and writes its standard output and
// error into the pipes `printed` (output, error).
[[noreturn]] void be_the_child(const std::function<void(ChildChannel&)>& work, pid_t parent, int fd,
                               const int (&printed)[2]) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  restore_signal_actions();
  ::dup2(printed[0], STDOUT_FILENO);
  ::dup2(printed[1], STDERR_FILENO);
  ChildChannel channel(fd);
  work(channel);
  std::fflush(nullptr);
  ::close(fd);
  ::_exit(0);
}

// Appends what is there to read on `fd` (non-blocking) to `kept`, up to
// `limit` bytes, counting every byte in `total`; false once the stream has
// ended.
bool read_printed(int fd, std::string& kept, std::size_t& total, std::size_t limit) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      if (kept.size() < limit) kept.append(buffer, std::min(static_cast<std::size_t>(n), limit - kept.size()));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Reads what the child sends into `report` until the stream ends.
class ChildReader {
 public:
  enum Result { kEnded, kTimeLimit, kRefused };

  ChildReader(ChildReport& report, const std::function<bool(const std::string&)>& may_go_on)
      : report_(report), may_go_on_(may_go_on) {}

  // Reads the notes and the answer on `fd` and what the child prints on
  // `printed` (output, error) until the child `pid` has ended (`ended_fd`
  // becomes readable then, when the system offers it), the time limit has
  // passed since the last note, or a note is refused. A signal ends the wait
  // by throwing Interrupted.
  Result read(int fd, const int (&printed)[2], pid_t pid, int ended_fd, int time_limit_ms) {
    const auto limit = std::chrono::milliseconds(time_limit_ms);
    auto deadline = std::chrono::steady_clock::now() + limit;
    const int wake = signal_wake_fd();
    bool open[3] = {true, true, true};
    const int fds[3] = {fd, printed[0], printed[1]};
    for (const int f : fds) ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK);
    for (;;) {
      throw_if_signalled();
      siginfo_t info{};
      const bool ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
      const std::size_t notes_before = notes_;
      if (open[0]) open[0] = read_notes(fd);
      if (open[1]) open[1] = read_printed(printed[0], report_.printed_output, report_.printed_output_bytes, ChildReport::kPrintedKept);
      if (open[2]) open[2] = read_printed(printed[1], report_.printed_error, report_.printed_error_bytes, ChildReport::kPrintedKept);
      if (refused_) return kRefused;
      if (ended || (!open[0] && !open[1] && !open[2])) return kEnded;
      if (notes_ != notes_before) deadline = std::chrono::steady_clock::now() + limit;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return kTimeLimit;
      pollfd watched[5] = {{open[0] ? fd : -1, POLLIN, 0},
                           {open[1] ? printed[0] : -1, POLLIN, 0},
                           {open[2] ? printed[1] : -1, POLLIN, 0},
                           {ended_fd, POLLIN, 0},
                           {wake, POLLIN, 0}};
      // Without a descriptor for the child's end, look again every few
      // milliseconds.
      const int timeout = ended_fd >= 0 ? static_cast<int>(left.count()) : std::min<int>(20, left.count());
      ::poll(watched, 5, timeout);
    }
  }

  bool answered() const { return answered_; }

 private:
  // Reads the notes there are; false once the stream has ended.
  bool read_notes(int fd) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        if (!take(buffer, static_cast<std::size_t>(n))) refused_ = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && errno == EAGAIN;
    }
  }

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
      ++notes_;
      if (!may_go_on_(report_.last_note)) return false;
    }
    return true;
  }

  ChildReport& report_;
  const std::function<bool(const std::string&)>& may_go_on_;
  std::string pending_;
  bool answered_ = false;
  bool refused_ = false;
  std::size_t notes_ = 0;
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
  int fds[2], output[2], error[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw HostError(std::string("cannot create a pipe: ") + std::strerror(errno));
  const Descriptor from_child(fds[0]);
  const Descriptor to_parent(fds[1]);
  if (::pipe2(output, O_CLOEXEC) != 0) throw HostError(std::string("cannot create a pipe: ") + std::strerror(errno));
  const Descriptor output_read(output[0]), output_write(output[1]);
  if (::pipe2(error, O_CLOEXEC) != 0) throw HostError(std::string("cannot create a pipe: ") + std::strerror(errno));
  const Descriptor error_read(error[0]), error_write(error[1]);
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw HostError(std::string("cannot start a process: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(fds[0]);
    ::close(output[0]);
    ::close(error[0]);
    be_the_child(work, parent, fds[1], {output[1], error[1]});
  }
  ChildGroup group(pid);
  to_parent.close_now();
  output_write.close_now();
  error_write.close_now();
  // Readable once the child has ended (Linux 5.3 and later).
  const Descriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ChildReport report;
  ChildReader reader(report, may_go_on);
  switch (reader.read(from_child.get(), {output[0], error[0]}, pid, ended.get(), time_limit_ms)) {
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
