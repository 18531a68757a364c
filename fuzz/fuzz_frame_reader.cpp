// simhost's frame reader on arbitrary bytes: a stream (raw, or a .npy file
// when it starts as one) is either split into whole 327,680-byte frames or
// refused with a HostError; it never crashes, never reads past the stream
// and never yields a partial frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/error.hpp"
#include "inputs/frame_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks how large the stream pretends to be: the bytes as
  // given, or repeated to reach frame-sized streams (whole, short, over).
  std::vector<unsigned char> stream(data, data + size);
  if (size > 0) {
    const std::size_t shapes[] = {0, simhost::kInputFrameBytes, simhost::kInputFrameBytes - 1,
                                  simhost::kInputFrameBytes + 1, 2 * simhost::kInputFrameBytes};
    const std::size_t target = shapes[data[0] % 5];
    if (target > 0) {
      stream.resize(target);
      // Tile the input over the stream, doubling the filled part each copy.
      std::size_t filled = size < target ? size : target;
      while (filled < target) {
        const std::size_t n = filled < target - filled ? filled : target - filled;
        std::memcpy(stream.data() + filled, stream.data(), n);
        filled += n;
      }
    }
  }

  bool size_ok = true;
  try {
    simhost::check_input_size(stream.size(), "fuzz input");
  } catch (const simhost::HostError&) {
    size_ok = false;
  }

  simhost::MemorySource source(stream.data(), stream.size());
  simhost::FrameReader reader(source, "fuzz input");
  std::vector<unsigned char> frame(simhost::kInputFrameBytes);
  bool read_ok = true;
  try {
    while (reader.next(frame.data())) {
    }
  } catch (const simhost::HostError&) {
    read_ok = false;
  }
  // For a raw stream the up-front size check and the reader agree on what a
  // valid stream is; a valid stream is its header and whole frames.
  if (reader.header_bytes() == 0 && size_ok != read_ok) std::abort();
  if (read_ok && reader.header_bytes() + reader.frames_read() * simhost::kInputFrameBytes != stream.size()) std::abort();
  return 0;
}
