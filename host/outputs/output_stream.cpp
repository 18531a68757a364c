#include "outputs/output_stream.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/signals.hpp"

namespace simhost {

namespace {

int g_standard_output = STDOUT_FILENO;

}  // namespace

int standard_output_fd() { return g_standard_output; }

void set_aside_standard_output() {
  if (g_standard_output != STDOUT_FILENO) return;
  const int moved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw HostError(std::string("cannot set standard output aside: ") + std::strerror(errno));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int error = errno;
    ::close(moved);
    throw HostError(std::string("cannot set standard output aside: ") + std::strerror(error));
  }
  g_standard_output = moved;
}


OutputStream::OutputStream(const std::string& path, const std::string& display) : display_(display) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    open_fifo(path);
    return;
  }
  for (;;) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    if (errno != EINTR) throw HostError("cannot create " + display + ": " + std::strerror(errno));
    throw_if_signalled();
  }
  make_non_blocking_unless_regular();
}

void OutputStream::make_non_blocking_unless_regular() {
  struct stat st;
  if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags != -1) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
}

OutputStream OutputStream::standard_output() {
  OutputStream out;
  out.display_ = "standard output";
  const int standard = standard_output_fd();
  const int flags = ::fcntl(standard, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
    throw HostError("cannot write standard output: " + std::string(std::strerror(EBADF)));
  }
  // A pipe or FIFO gets a description of its own, so that its non-blocking
  // mode never reaches the processes that share standard output. Anything
  // else (a regular file, a terminal, a socket, a device) is written through
  // a duplicate of the descriptor: the same offset, the same append mode.
  struct stat st;
  if (::fstat(standard, &st) == 0 && S_ISFIFO(st.st_mode)) {
    out.fd_ = ::open(("/proc/self/fd/" + std::to_string(standard)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (out.fd_ >= 0) return out;
  }
  out.fd_ = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
  if (out.fd_ < 0) throw HostError("cannot write standard output: " + std::string(std::strerror(errno)));
  return out;
}

OutputStream OutputStream::existing_file(const std::string& path, const std::string& display) {
  OutputStream out;
  out.display_ = display;
  for (;;) {
    out.fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out.fd_ >= 0) return out;
    if (errno != EINTR) throw HostError("cannot write " + display + ": " + std::strerror(errno));
    throw_if_signalled();
  }
}

void OutputStream::open_fifo(const std::string& path) {
  // A non-blocking open of a FIFO fails with ENXIO until a reader has it
  // open: try again every few milliseconds, the wait ended at once by a
  // signal, so that no signal can slip in before a blocking open.
  constexpr int kRetryMilliseconds = 20;
  for (;;) {
    throw_if_signalled();
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) return;
    if (errno != ENXIO && errno != EINTR) throw HostError("cannot create " + display_ + ": " + std::strerror(errno));
    pollfd wake = {signal_wake_fd(), POLLIN, 0};
    ::poll(&wake, wake.fd >= 0 ? 1 : 0, kRetryMilliseconds);
  }
}

OutputStream::~OutputStream() {
  if (fd_ >= 0) ::close(fd_);
}

OutputStream::OutputStream(OutputStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), display_(std::move(other.display_)) {}

OutputStream& OutputStream::operator=(OutputStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    display_ = std::move(other.display_);
  }
  return *this;
}

void OutputStream::wait_until_writable() {
  const int wake = signal_wake_fd();
  pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake, POLLIN, 0}};
  if (::poll(fds, wake >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
    throw HostError("cannot write " + display_ + ": " + std::strerror(errno));
  }
  throw_if_signalled();
}

void OutputStream::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    throw_if_signalled();
    const ssize_t n = ::write(fd_, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_until_writable();
    } else if (n < 0 && errno == EINTR) {
      continue;  // the loop's check ends the run when a signal caused it
    } else if (n < 0 && errno == EPIPE) {
      throw ClosedPipe("cannot write " + display_ + ": " + std::strerror(EPIPE));
    } else {
      throw HostError("cannot write " + display_ + ": " + std::strerror(n < 0 ? errno : EIO));
    }
  }
}

void OutputStream::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    throw HostError("cannot write " + display_ + ": " + std::strerror(errno));
  }
}

void write_file(const std::string& path, const std::string& display, const void* data, std::size_t size) {
  OutputStream out(path, display);
  out.write(data, size);
  out.close();
}

}  // namespace simhost
