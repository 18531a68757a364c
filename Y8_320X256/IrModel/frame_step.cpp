#include "frame_step.hpp"

#include <cstddef>

namespace zentor {
namespace {

constexpr std::size_t kCacheLine = 64;

// Asks for the bytes [begin, begin + size) to be brought into the outer
// caches (kept there: they are read by the next frame's step, not now).
// Only a hint: a compiler without the builtin brings nothing.
void fetch_ahead(const unsigned char* begin, std::size_t size) {
#if defined(__GNUC__)
  for (std::size_t offset = 0; offset < size; offset += kCacheLine) __builtin_prefetch(begin + offset, 0, 2);
#else
  (void)begin;
  (void)size;
#endif
}

// The per-sample pass piece by piece, each piece followed by the fetch of
// the same bytes of `next` (if any). A piece's scaled values go to
// scaled + first, or, without a scaled buffer, to one piece on the stack.
void limit_scale_code_in_pieces(const palvex::Kernels* k, const unsigned char* input, const unsigned char* next,
                                float* scaled, uint16_t* ad, int32_t samples) {
  float piece[kPieceSamples];
  for (int32_t first = 0; first < samples; first += kPieceSamples) {
    const int32_t count = samples - first < kPieceSamples ? samples - first : kPieceSamples;
    const std::size_t offset = static_cast<std::size_t>(first) * sizeof(float);
    k->limit_scale_code(input + offset, scaled != nullptr ? scaled + first : piece, ad + first, count);
    if (next != nullptr) fetch_ahead(next + offset, static_cast<std::size_t>(count) * sizeof(float));
  }
}

}  // namespace

void frame_step(const palvex::Kernels* kernels, const unsigned char* input, const unsigned char* next, float* scaled,
                uint16_t* ad, uint8_t* grey, int32_t samples, int32_t brightness, int32_t contrast) {
  const palvex::Kernels* k = kernels != nullptr ? kernels : palvex::active_kernels();
  palvex::FpEnvScope env(k->fp);
  if (next == nullptr && scaled != nullptr)
    k->limit_scale_code(input, scaled, ad, samples);
  else
    limit_scale_code_in_pieces(k, input, next, scaled, ad, samples);
  k->grey8(grey, ad, samples, brightness, contrast);
}

}  // namespace zentor
