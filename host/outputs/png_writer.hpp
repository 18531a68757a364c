// 8-bit grey PNG files: every row filtered with the SUB filter (each byte less
// its left neighbour), the rows deflated by libdeflate (level 2) into one
// IDAT chunk. The bytes depend on the pixels alone, never on the thread
// or the order that encodes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

// The PNG file of a width x height 8-bit grey image (rows top to bottom, no
// padding). Throws HostError naming `display` when it cannot be encoded (out
// of memory). Safe to call from several threads at once.
std::vector<unsigned char> encode_grey_png(const std::uint8_t* pixels, int width, int height,
                                           const std::string& display);
// The same into `png`, whose storage is reused: for a thread that encodes
// frame after frame.
void encode_grey_png(const std::uint8_t* pixels, int width, int height, const std::string& display,
                     std::vector<unsigned char>& png);

// Encodes the image and writes it to `path`. Throws HostError when the file
// cannot be created or written, naming `display` (the file as the user knows
// it; `path` may be a temporary name) and the system's reason.
void write_grey_png(const std::string& path, const std::string& display, const std::uint8_t* pixels, int width,
                    int height);

}  // namespace simhost
