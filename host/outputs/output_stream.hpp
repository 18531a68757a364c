// One output as simhost writes it: opened by its path, written with write(2)
// and never buffered, every failed write or close reported with the file's
// name and the system's reason.
//
// A FIFO, pipe, socket or character device is written without blocking: when
// its reader falls behind, the write waits in poll() for room or for a
// signal, so a signal ends a run that a stalled reader holds up. (The path is
// opened anew, so the non-blocking mode is this run's own and never that of a
// descriptor shared with another process.)
//
// Standard output is a descriptor, never a name to create: it is written
// where it stands, after whatever its owner wrote before, at its offset or
// appended as it was opened; a pipe or FIFO through a description of its own.
#pragma once

#include <cstddef>
#include <string>

#include <sys/stat.h>

namespace simhost {

class OutputStream {
 public:
  OutputStream() = default;
  // Creates or truncates `path`; a FIFO is opened once it has a reader. A
  // signal while that waits ends the run as interrupted; any failure throws
  // HostError naming `display` (the file as the user named it).
  OutputStream(const std::string& path, const std::string& display);
  // Standard output. Throws HostError when it is not open for writing
  // (simhost holds a closed one read-only on /dev/null).
  static OutputStream standard_output();
  // Truncates the existing file `path` and never creates one: a staged
  // file, written from a thread that may outlive an abandoned run, cannot
  // bring back a name the clean-up removed. Failures as for the constructor.
  static OutputStream existing_file(const std::string& path, const std::string& display);
  ~OutputStream();  // closes without reporting; call close() to hear of failures
  OutputStream(OutputStream&& other) noexcept;
  OutputStream& operator=(OutputStream&& other) noexcept;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Writes all `size` bytes. Throws Interrupted once a signal has been noted,
  // ClosedPipe when the reader of a pipe or FIFO has closed it, HostError
  // naming the file and the reason when a write fails otherwise.
  void write(const void* data, std::size_t size);

  // Closes the file; throws HostError when the close reports a failure.
  void close();

 private:
  void open_fifo(const std::string& path);
  void make_non_blocking_unless_regular();
  void wait_until_writable();

  int fd_ = -1;
  std::string display_;
};

// Creates `path` (as OutputStream does) and writes `size` bytes into it.
void write_file(const std::string& path, const std::string& display, const void* data, std::size_t size);

// True when the two stat records are of the same file (device and inode).
inline bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor of simhost's standard output: 1, until
// set_aside_standard_output() moves it.
int standard_output_fd();

// Moves simhost's standard output to a descriptor of its own (closed on
// exec) and points descriptor 1 at standard error: what code that simhost
// loads prints on its standard output reaches standard error, never the
// streams and the summary simhost writes there.
void set_aside_standard_output();

}  // namespace simhost
