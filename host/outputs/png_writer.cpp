#include "outputs/png_writer.hpp"

#include <csetjmp>
#include <cstdio>
#include <new>

#include <png.h>

#include "common/error.hpp"
#include "outputs/output_stream.hpp"

namespace simhost {
namespace {

// The encoded bytes, and libpng's message when it failed. libpng itself
// prints nothing.
struct EncodeState {
  std::vector<unsigned char> bytes;
  char message[128];  // libpng's message, copied (static storage not promised); empty if none
};

extern "C" void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<EncodeState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "");
  png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

extern "C" void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<EncodeState*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    state->bytes.insert(state->bytes.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  if (!stored) png_error(png, "out of memory");  // outside the handler: png_error does not return
}

extern "C" void on_png_flush(png_structp) {}

// libpng reports errors by longjmp, so this part holds no object with a
// destructor; it returns false on failure, with the reason in `state`.
bool encode(EncodeState& state, const std::uint8_t* pixels, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &state, on_png_write, on_png_flush);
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
  return true;
}

}  // namespace

std::vector<unsigned char> encode_grey_png(const std::uint8_t* pixels, int width, int height,
                                           const std::string& display) {
  EncodeState state{{}, {}};
  if (!encode(state, pixels, width, height)) {
    throw HostError("cannot write " + display + ": PNG encoding failed" +
                    (state.message[0] != '\0' ? std::string(" (") + state.message + ")" : std::string()));
  }
  return std::move(state.bytes);
}

void write_grey_png(const std::string& path, const std::string& display, const std::uint8_t* pixels, int width,
                    int height) {
  const std::vector<unsigned char> png = encode_grey_png(pixels, width, height, display);
  write_file(path, display, png.data(), png.size());
}

}  // namespace simhost
