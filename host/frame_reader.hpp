// Reading raw voltage frames: 81,920 little-endian float32 voltages per frame
// (327,680 bytes), frames back to back, nothing else in the stream.
//
// The reader is self-contained (no plug-in, no output) so it can be fed
// arbitrary bytes, e.g. by a fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "IrModel.h"

namespace simhost {

inline constexpr std::size_t kInputFrameBytes = IRMODEL_INPUT_FRAME_BYTES;  // 327,680
inline constexpr std::size_t kFrameSamples = IRMODEL_FRAME_SAMPLES;        // 81,920
inline constexpr std::size_t kGreyFrameBytes = IRMODEL_OUTPUT_FRAME_BYTES;  // 81,920
inline constexpr int kFrameWidth = IRMODEL_FRAME_WIDTH;
inline constexpr int kFrameHeight = IRMODEL_FRAME_HEIGHT;

// A stream of bytes. read() fills up to n bytes and returns how many it gave;
// 0 means the end. Read errors throw HostError.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read(unsigned char* buffer, std::size_t n) = 0;
};

// Bytes held in memory (not owned).
class MemorySource : public ByteSource {
 public:
  MemorySource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t read(unsigned char* buffer, std::size_t n) override;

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

// Opens `path` for reading frames; "-" is standard input. A regular file's
// size is checked at once with check_input_size, so a malformed file is
// refused before anything is written. `wake_fd` and `check` as for FdSource
// (an interrupted open, e.g. of a FIFO without a writer, calls `check` too).
std::unique_ptr<ByteSource> open_frame_input(const std::string& path, int wake_fd = -1,
                                             InterruptCheck check = nullptr);

// Splits a stream into whole frames.
class FrameReader {
 public:
  FrameReader(ByteSource& source, std::string name) : source_(source), name_(std::move(name)) {}

  // Fills `frame` (kInputFrameBytes bytes, platform byte order, which is
  // little-endian) with the next frame and returns true; returns false at the
  // end of a stream that ended on a frame boundary. A stream that ends inside
  // a frame, or one that holds no frame at all, throws HostError.
  bool next(unsigned char* frame);

  std::size_t frames_read() const { return frames_; }

 private:
  ByteSource& source_;
  std::string name_;
  std::size_t frames_ = 0;
};

}  // namespace simhost
