#include "frame_reader.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"
#include "text.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "raw frames are little-endian float32 and are handed to the plug-in as they are");

namespace simhost {

std::size_t MemorySource::read(unsigned char* buffer, std::size_t n) {
  const std::size_t left = size_ - offset_;
  const std::size_t count = n < left ? n : left;
  if (count > 0) std::memcpy(buffer, data_ + offset_, count);
  offset_ += count;
  return count;
}

FdSource::~FdSource() {
  if (owned_) ::close(fd_);
}

std::size_t FdSource::read(unsigned char* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (wake_fd_ >= 0) {
      // Wait for input or for the wake descriptor, whichever comes first: a
      // signal that arrives just before a blocking read still ends the wait.
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) throw HostError("cannot read " + name_ + ": " + std::strerror(errno));
        if (check_ != nullptr) check_();
        continue;
      }
      if ((fds[1].revents & POLLIN) != 0 && check_ != nullptr) check_();
      if (fds[0].revents == 0) continue;
    }
    const ssize_t r = ::read(fd_, buffer + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) {
        if (check_ != nullptr) check_();
        continue;
      }
      throw HostError("cannot read " + name_ + ": " + std::strerror(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void check_input_size(std::uint64_t bytes, const std::string& name) {
  if (bytes == 0) throw HostError("input " + name + " is empty: it holds no 327,680-byte frame");
  if (bytes % kInputFrameBytes != 0) {
    throw HostError("input " + name + " has " + counted(bytes, "byte", "bytes") +
                    ", not a whole number of 327,680-byte frames (" +
                    counted(bytes / kInputFrameBytes, "frame", "frames") + " and " +
                    counted(bytes % kInputFrameBytes, "byte", "bytes") + " over)");
  }
}

std::unique_ptr<ByteSource> open_frame_input(const std::string& path, int wake_fd, InterruptCheck check) {
  if (path == "-") return std::make_unique<FdSource>(STDIN_FILENO, "standard input", false, wake_fd, check);
  int fd;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR && check != nullptr) check();
  if (fd < 0) throw HostError("cannot open input " + path + ": " + std::strerror(errno));
  auto source = std::make_unique<FdSource>(fd, path, true, wake_fd, check);
  struct stat st;
  if (::fstat(fd, &st) != 0) throw HostError("cannot examine input " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw HostError("input " + path + " is a directory");
  if (S_ISREG(st.st_mode)) check_input_size(static_cast<std::uint64_t>(st.st_size), path);
  return source;
}

bool FrameReader::next(unsigned char* frame) {
  const std::size_t got = source_.read(frame, kInputFrameBytes);
  if (got == kInputFrameBytes) {
    ++frames_;
    return true;
  }
  if (got == 0 && frames_ > 0) return false;
  if (got == 0) throw HostError("input " + name_ + " is empty: it holds no 327,680-byte frame");
  throw HostError("input " + name_ + " ends with a short frame: " + grouped(got) + " of 327,680 bytes after " +
                  counted(frames_, "whole frame", "whole frames"));
}

}  // namespace simhost
