/*
 * Writes standard output and standard error so that every failed write becomes an exception, and
 * keeps closed descriptors 0 to 2 from being reused. hold_closed_standard_descriptors must run
 * before any file is opened. It leaves a closed standard output read-only on /dev/null, which
 * is_standard_output then treats as closed. Standard error goes through stdio and a flush;
 * standard output goes through write(2) on standard_output_fd().
 */
#include "outputs/console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "outputs/output_stream.hpp"

namespace simhost {
namespace {

// Flushes `stream` and returns why writing to it failed: `earlier` when not
// 0, else the errno of a failed flush, else EIO when its error flag is set;
// 0 when nothing failed.
int flush_error(std::FILE* stream, int earlier) {
  // Cleared so that a failed flush that leaves errno alone is reported as EIO, not as a stale
  // reason.
  errno = 0;
  int error = earlier;
  if (std::fflush(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && std::ferror(stream) != 0) error = EIO;
  return error;
}

}  // namespace

void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, so got usually equals fd; otherwise it is moved there
    // with dup2.
    const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

void print_stdout(const std::string& text, bool to_stderr) {
  if (to_stderr) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
    const int error = flush_error(stderr, written ? 0 : (errno != 0 ? errno : EIO));
    if (error != 0) throw HostError(std::string("cannot write standard error: ") + std::strerror(error));
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(standard_output_fd(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as EIO. EPIPE gets its own exception type, so a closed reader
    // can be told apart from other failures.
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      const std::string message = std::string("cannot write standard output: ") + std::strerror(error);
      if (error == EPIPE) throw ClosedPipe(message);
      throw HostError(message);
    }
    done += static_cast<std::size_t>(n);
  }
}

bool is_standard_output(const std::string& path) {
  const int flags = ::fcntl(standard_output_fd(), F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return false;  // closed, held on /dev/null
  if (path == "/dev/stdout" || path == "/proc/self/fd/1" || path == "/dev/fd/1") return true;
  struct stat out, named;
  return ::fstat(standard_output_fd(), &out) == 0 && ::stat(path.c_str(), &named) == 0 && same_inode(out, named);
}

}  // namespace simhost
