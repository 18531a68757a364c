// 8-bit grey PNG files through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

// The PNG file of a width x height 8-bit grey image (rows top to bottom, no
// padding). Throws HostError naming `display` when libpng fails.
std::vector<unsigned char> encode_grey_png(const std::uint8_t* pixels, int width, int height,
                                           const std::string& display);

// Encodes the image and writes it to `path`. Throws HostError when the file
// cannot be created or written, naming `display` (the file as the user knows
// it; `path` may be a temporary name) and the system's reason.
void write_grey_png(const std::string& path, const std::string& display, const std::uint8_t* pixels, int width,
                    int height);

}  // namespace simhost
