#include "outputs/png_writer.hpp"

#include <cstring>
#include <memory>

#include <libdeflate.h>

#include "common/error.hpp"
#include "outputs/output_stream.hpp"

namespace simhost {
namespace {

// libdeflate's level 2: on simhost's scenes, ramps and noisy inputs its
// files are no larger than zlib's at level 3 and take about half its time;
// level 1 is faster still but larger than zlib's on smooth ramps
// (docs/performance.md).
constexpr int kDeflateLevel = 2;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread, made on its first frame and kept for the
// thread's life: a compressor at level 2 holds about 650 KiB of tables.
libdeflate_compressor* thread_compressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  return compressor.get();
}

void put_u32(unsigned char* at, std::uint32_t v) {
  at[0] = static_cast<unsigned char>(v >> 24);
  at[1] = static_cast<unsigned char>(v >> 16);
  at[2] = static_cast<unsigned char>(v >> 8);
  at[3] = static_cast<unsigned char>(v);
}

// Appends a chunk: its length, type and data, then the CRC-32 of type and
// data.
void append_chunk(std::vector<unsigned char>& png, const char type[4], const unsigned char* data, std::size_t size) {
  const std::size_t at = png.size();
  png.resize(at + 12 + size);
  unsigned char* chunk = png.data() + at;
  put_u32(chunk, static_cast<std::uint32_t>(size));
  std::memcpy(chunk + 4, type, 4);
  if (size != 0) std::memcpy(chunk + 8, data, size);
  put_u32(chunk + 8 + size, libdeflate_crc32(0, chunk + 4, 4 + size));
}

// The image's rows as PNG filters them, into `rows`: a filter-type byte (1,
// SUB) before each row, and every byte less the one to its left (modulo 256).
void sub_filter_rows(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::vector<unsigned char>& rows) {
  rows.resize(height * (width + 1));
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = pixels + y * width;
    unsigned char* out = rows.data() + y * (width + 1);
    out[0] = 1;
    if (width == 0) continue;
    out[1] = in[0];
    for (std::size_t x = 1; x < width; ++x) out[x + 1] = static_cast<unsigned char>(in[x] - in[x - 1]);
  }
}

// The filtered rows and the deflated stream of the frame in hand. Kept per
// thread, as the compressor is: freed and allocated again for every frame,
// buffers of this size go back to the system and return as page faults.
struct Scratch {
  std::vector<unsigned char> rows;
  std::vector<unsigned char> idat;
};

}  // namespace

void encode_grey_png(const std::uint8_t* pixels, int width, int height, const std::string& display,
                     std::vector<unsigned char>& png) {
  const auto failed = [&display] { return HostError("cannot write " + display + ": PNG encoding failed (out of memory)"); };
  libdeflate_compressor* compressor = thread_compressor();
  if (compressor == nullptr) throw failed();
  thread_local Scratch scratch;
  try {
    sub_filter_rows(pixels, static_cast<std::size_t>(width), static_cast<std::size_t>(height), scratch.rows);
    std::vector<unsigned char>& idat = scratch.idat;
    idat.resize(libdeflate_zlib_compress_bound(compressor, scratch.rows.size()));
    const std::size_t deflated =
        libdeflate_zlib_compress(compressor, scratch.rows.data(), scratch.rows.size(), idat.data(), idat.size());
    if (deflated == 0) throw std::bad_alloc();  // cannot happen: the bound holds every input

    // Width, height, bit depth 8, colour type 0 (grey), compression 0,
    // filter method 0, no interlace.
    unsigned char header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0};
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header + 4, static_cast<std::uint32_t>(height));
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.assign(kSignature, kSignature + sizeof kSignature);
    png.reserve(sizeof kSignature + 3 * 12 + sizeof header + deflated);
    append_chunk(png, "IHDR", header, sizeof header);
    append_chunk(png, "IDAT", idat.data(), deflated);
    append_chunk(png, "IEND", nullptr, 0);
  } catch (const std::bad_alloc&) {
    throw failed();
  }
}

std::vector<unsigned char> encode_grey_png(const std::uint8_t* pixels, int width, int height,
                                           const std::string& display) {
  std::vector<unsigned char> png;
  encode_grey_png(pixels, width, height, display, png);
  return png;
}

void write_grey_png(const std::string& path, const std::string& display, const std::uint8_t* pixels, int width,
                    int height) {
  const std::vector<unsigned char> png = encode_grey_png(pixels, width, height, display);
  write_file(path, display, png.data(), png.size());
}

}  // namespace simhost
