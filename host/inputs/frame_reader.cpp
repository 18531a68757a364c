#include "inputs/frame_reader.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/text.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "raw frames are little-endian float32 and are handed to the plug-in as they are");

namespace simhost {
namespace {

constexpr unsigned char kNpyMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
constexpr std::size_t kLargestNpyHeader = 1 << 20;

bool starts_as_npy(const unsigned char* bytes, std::size_t n) {
  return n >= sizeof kNpyMagic && std::memcmp(bytes, kNpyMagic, sizeof kNpyMagic) == 0;
}

// The value of 'key' in a .npy header's dictionary, as written there (a
// quoted string without its quotes, a tuple with its parentheses, a word);
// empty when the key is missing.
std::string npy_field(const std::string& header, const std::string& key) {
  std::size_t at = header.find("'" + key + "'");
  if (at == std::string::npos) at = header.find("\"" + key + "\"");
  if (at == std::string::npos) return "";
  at = header.find(':', at + key.size() + 2);
  if (at == std::string::npos) return "";
  at = header.find_first_not_of(' ', at + 1);
  if (at == std::string::npos) return "";
  const char open = header[at];
  if (open == '\'' || open == '"') {
    const std::size_t end = header.find(open, at + 1);
    return end == std::string::npos ? "" : header.substr(at + 1, end - at - 1);
  }
  if (open == '(') {
    const std::size_t end = header.find(')', at);
    return end == std::string::npos ? "" : header.substr(at, end - at + 1);
  }
  const std::size_t end = header.find_first_of(",}", at);
  return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The numbers of a shape tuple such as "(3, 256, 320)"; false when it is
// not one.
bool parse_shape(const std::string& text, std::vector<std::uint64_t>& dims) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  std::size_t at = 1;
  while (at < text.size() - 1) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos || text[at] == ')') break;
    if (text[at] < '0' || text[at] > '9') return false;
    std::uint64_t value = 0;
    for (; text[at] >= '0' && text[at] <= '9'; ++at) {
      if (value > (UINT64_MAX - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    dims.push_back(value);
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos) return false;
    if (text[at] == ',') ++at;
  }
  return true;
}

void swap_float_bytes(unsigned char* frame) {
  for (std::size_t i = 0; i < kInputFrameBytes; i += 4) {
    std::swap(frame[i], frame[i + 3]);
    std::swap(frame[i + 1], frame[i + 2]);
  }
}

}  // namespace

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

std::int64_t FdSource::remaining() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return at < 0 || at > st.st_size ? -1 : static_cast<std::int64_t>(st.st_size - at);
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
  const bool standard_input = path == "-";
  const std::string name = standard_input ? "standard input" : path;
  int fd = STDIN_FILENO;
  if (!standard_input) {
    while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR && check != nullptr) check();
    if (fd < 0) throw HostError("cannot open input " + path + ": " + std::strerror(errno));
  }
  auto source = std::make_unique<FdSource>(fd, name, !standard_input, wake_fd, check);
  struct stat st;
  if (::fstat(fd, &st) != 0) throw HostError("cannot examine input " + name + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw HostError("input " + name + " is a directory");
  const std::int64_t left = source->remaining();
  if (left >= 0) {
    // A raw stream's size is known now; a .npy file's is checked against its
    // header once that is read.
    unsigned char head[sizeof kNpyMagic];
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const bool npy = ::pread(fd, head, sizeof head, at) == static_cast<ssize_t>(sizeof head) && starts_as_npy(head, sizeof head);
    if (!npy) check_input_size(static_cast<std::uint64_t>(left), name);
  }
  return source;
}

std::size_t FrameReader::read_ahead(unsigned char* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n && peeked_used_ < peeked_size_) buffer[got++] = peeked_[peeked_used_++];
  return got + (got < n ? source_.read(buffer + got, n - got) : 0);
}

void FrameReader::start() {
  if (started_) return;
  started_ = true;
  peeked_size_ = source_.read(peeked_, sizeof peeked_);
  if (starts_as_npy(peeked_, peeked_size_) && peeked_size_ == sizeof peeked_) {
    npy_ = true;
    peeked_used_ = peeked_size_;
    read_npy_header();
    return;
  }
  const std::int64_t left = source_.remaining();
  if (left >= 0) expected_ = (static_cast<std::size_t>(left) + peeked_size_) / kInputFrameBytes;
}

void FrameReader::read_npy_header() {
  const unsigned major = peeked_[6];
  unsigned char length_bytes[4] = {};
  const std::size_t length_size = major == 1 ? 2 : 4;
  if ((major < 1 || major > 3) || source_.read(length_bytes, length_size) != length_size) {
    throw HostError("input " + name_ + " is a .npy file of an unknown version (" + std::to_string(major) + ")");
  }
  std::size_t length = 0;
  for (std::size_t i = length_size; i-- > 0;) length = length * 256 + length_bytes[i];
  if (length > kLargestNpyHeader) throw HostError("input " + name_ + " is a .npy file with a header too long to be one");
  std::string header(length, '\0');
  if (source_.read(reinterpret_cast<unsigned char*>(header.data()), length) != length) {
    throw HostError("input " + name_ + " is a .npy file that ends inside its header");
  }
  header_bytes_ = sizeof peeked_ + length_size + length;

  const std::string descr = npy_field(header, "descr"), order = npy_field(header, "fortran_order"),
                    shape_text = npy_field(header, "shape");
  std::vector<std::uint64_t> shape;
  const bool shape_ok = parse_shape(shape_text, shape) &&
                        ((shape.size() == 3 && shape[1] == kFrameHeight && shape[2] == kFrameWidth) ||
                         (shape.size() == 2 && shape[0] == kFrameHeight && shape[1] == kFrameWidth));
  if ((descr != "<f4" && descr != ">f4") || order != "False" || !shape_ok) {
    throw HostError("input " + name_ + " is a .npy file of " + (descr.empty() ? "no dtype" : "dtype " + descr) +
                    ", shape " + (shape_text.empty() ? "none" : shape_text) + ", " +
                    (order == "True" ? "Fortran order" : order == "False" ? "C order" : "no order") +
                    "; simhost reads float32 (<f4 or >f4), shape (T, 256, 320) or (256, 320), C order");
  }
  big_endian_ = descr[0] == '>';
  expected_ = shape.size() == 3 ? static_cast<std::size_t>(shape[0]) : 1;
  if (expected_ == 0) throw HostError("input " + name_ + " is empty: it holds no 327,680-byte frame");
  const std::int64_t left = source_.remaining();
  const std::string holds = left >= 0 ? counted(static_cast<std::uint64_t>(left), "byte", "bytes") + " of frames"
                                      : std::string("a stream of unknown length");
  if (shape[0] > std::numeric_limits<std::uint64_t>::max() / kInputFrameBytes && shape.size() == 3) {
    throw HostError("input " + name_ + " is a .npy file whose shape " + shape_text + " claims " +
                    counted(shape[0], "frame", "frames") + ", more bytes than a file can hold; it holds " + holds);
  }
  if (left >= 0 && static_cast<std::uint64_t>(left) != static_cast<std::uint64_t>(expected_) * kInputFrameBytes) {
    throw HostError("input " + name_ + " holds " + counted(static_cast<std::uint64_t>(left), "byte", "bytes") +
                    " of frames where its shape " + shape_text + " needs " +
                    grouped(static_cast<std::uint64_t>(expected_) * kInputFrameBytes));
  }
}

bool FrameReader::next(unsigned char* frame) {
  start();
  if (npy_ && frames_ == expected_) {
    unsigned char extra;
    if (source_.read(&extra, 1) != 0) {
      throw HostError("input " + name_ + " holds more than the " + counted(expected_, "frame", "frames") +
                      " its .npy shape gives");
    }
    return false;
  }
  const std::size_t got = read_ahead(frame, kInputFrameBytes);
  if (got == kInputFrameBytes) {
    if (big_endian_) swap_float_bytes(frame);
    ++frames_;
    return true;
  }
  if (npy_ && got == 0) {
    throw HostError("input " + name_ + " ends after " + counted(frames_, "frame", "frames") + " of the " +
                    grouped(expected_) + " its .npy shape gives");
  }
  if (got == 0 && frames_ > 0) return false;
  if (got == 0) throw HostError("input " + name_ + " is empty: it holds no 327,680-byte frame");
  throw HostError("input " + name_ + " ends with a short frame: " + grouped(got) + " of 327,680 bytes after " +
                  counted(frames_, "whole frame", "whole frames"));
}

}  // namespace simhost
