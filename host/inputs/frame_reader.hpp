// Reading voltage frames: 81,920 float32 voltages per frame (327,680 bytes).
// Two forms of stream:
// - raw: little-endian frames back to back, nothing else in the stream;
// - a .npy file (it starts with "\x93NUMPY"): float32 of either byte order,
//   shape (T, 256, 320) or (256, 320), C order; anything else is refused in
//   one line that says what the file holds.
//
// The reader is self-contained (no plug-in, no output) so it can be fed
// arbitrary bytes, e.g. by a fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "plugin/frame_geometry.hpp"

namespace simhost {

// A stream of bytes. read() fills up to n bytes and returns how many it gave;
// 0 means the end. Read errors throw HostError.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read(unsigned char* buffer, std::size_t n) = 0;
  // The bytes left to read when that is known in advance, else -1.
  virtual std::int64_t remaining() const { return -1; }
};

// Bytes held in memory (not owned).
class MemorySource : public ByteSource {
 public:
  MemorySource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t read(unsigned char* buffer, std::size_t n) override;
  std::int64_t remaining() const override { return static_cast<std::int64_t>(size_ - offset_); }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// Called when a read was interrupted, or when the wake descriptor became
// readable; it throws to end the read, or returns to carry on waiting.
using InterruptCheck = void (*)();

// A file descriptor; reads until n bytes or the end. An interrupted read, or
// a wake descriptor (`wake_fd`, -1 for none) turning readable while it waits
// for input, calls `check` (when given) and then carries on. Closes the
// descriptor on destruction when it owns it.
class FdSource : public ByteSource {
 public:
  FdSource(int fd, std::string name, bool owned, int wake_fd = -1, InterruptCheck check = nullptr)
      : fd_(fd), name_(std::move(name)), owned_(owned), wake_fd_(wake_fd), check_(check) {}
  ~FdSource() override;
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;
  std::size_t read(unsigned char* buffer, std::size_t n) override;
  std::int64_t remaining() const override;  // known for a regular file

 private:
  int fd_;
  std::string name_;
  bool owned_;
  int wake_fd_;
  InterruptCheck check_;
};

// Rejects a stream whose length is known in advance and is not a positive
// whole number of frames (throws HostError naming `name`).
void check_input_size(std::uint64_t bytes, const std::string& name);

// Opens `path` for reading frames; "-" is standard input. A directory is
// refused, and a raw regular file's size is checked at once with
// check_input_size, so a malformed file is refused before anything is
// written (a .npy file's size is checked by FrameReader::start). `wake_fd` and `check` as for FdSource
// (an interrupted open, e.g. of a FIFO without a writer, calls `check` too).
std::unique_ptr<ByteSource> open_frame_input(const std::string& path, int wake_fd = -1,
                                             InterruptCheck check = nullptr);

// Splits a stream into whole frames.
class FrameReader {
 public:
  FrameReader(ByteSource& source, std::string name) : source_(source), name_(std::move(name)) {}

  // Reads what the stream is: a .npy header, or the first bytes of a raw
  // stream. Throws HostError for a .npy file that holds anything but float32
  // frames in C order, or whose size disagrees with its shape. next() calls
  // it when it has not been called.
  void start();

  // Fills `frame` (kInputFrameBytes bytes, platform byte order, which is
  // little-endian) with the next frame and returns true; returns false at the
  // end of a stream that ended on a frame boundary (for a .npy file: after
  // the frames its shape gives). A stream that ends inside a frame, one that
  // holds no frame at all, or a .npy file with fewer or more frames than its
  // shape, throws HostError.
  bool next(unsigned char* frame);

  std::size_t frames_read() const { return frames_; }

  // After start(): the frames the stream holds when known in advance (a
  // .npy file, or a raw regular file), else 0; and the bytes of its .npy
  // header (0 for a raw stream).
  std::size_t frames_expected() const { return expected_; }
  std::size_t header_bytes() const { return header_bytes_; }

 private:
  void read_npy_header();
  std::size_t read_ahead(unsigned char* buffer, std::size_t n);

  ByteSource& source_;
  std::string name_;
  bool started_ = false;
  bool npy_ = false;
  bool big_endian_ = false;
  std::size_t header_bytes_ = 0;
  std::size_t expected_ = 0;
  std::size_t frames_ = 0;
  unsigned char peeked_[8] = {};  // the stream's first bytes, read by start()
  std::size_t peeked_size_ = 0;
  std::size_t peeked_used_ = 0;
};

}  // namespace simhost
