#include "png_writer.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "error.hpp"

namespace simhost {
namespace {

// libpng reports errors by longjmp, so this part holds no object with a
// destructor; it returns a static message on failure and null on success.
const char* write_png_file(std::FILE* file, const std::uint8_t* pixels, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return "libpng could not start";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "libpng could not start";
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "libpng failed to encode or write the image";
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Fast settings: frames are written at simulation speed.
  png_set_compression_level(png, 3);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return nullptr;
}

}  // namespace

void write_grey_png(const std::string& path, const std::uint8_t* pixels, int width, int height) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw HostError("cannot create " + path + ": " + std::strerror(errno));
  const char* failure = write_png_file(file, pixels, width, height);
  const bool write_error = std::ferror(file) != 0;
  const bool close_error = std::fclose(file) != 0;
  if (failure != nullptr) throw HostError("cannot write " + path + ": " + failure);
  if (write_error || close_error) throw HostError("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace simhost
