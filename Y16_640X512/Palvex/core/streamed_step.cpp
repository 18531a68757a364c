#include "streamed_step.hpp"

#include <cstddef>

namespace palvex {

namespace {

constexpr std::size_t kCacheLine = 64;

// Asks for the bytes [begin, begin + size) to be brought into the outer
// caches (kept there: they are read by the next frame's step, not now).
// Only a hint: a compiler without the builtin brings nothing.
void prefetch(const unsigned char* begin, std::size_t size) {
#if defined(__GNUC__)
  for (std::size_t offset = 0; offset < size; offset += kCacheLine) __builtin_prefetch(begin + offset, 0, 2);
#else
  (void)begin;
  (void)size;
#endif
}

// The per-sample pass of the step over n samples, piece by piece, each
// piece followed by the prefetch of the same bytes of `next`. A piece's
// conversion results go to convert + first, or to `convert` itself for
// every piece when `convert_whole` is false.
void limit_scale_code_streamed(const Kernels* k, const unsigned char* input, const unsigned char* next, float* convert,
                        bool convert_whole, uint16_t* ad, int32_t n) {
  for (int32_t first = 0; first < n; first += kStreamPieceSamples) {
    const int32_t count = n - first < kStreamPieceSamples ? n - first : kStreamPieceSamples;
    const std::size_t offset = static_cast<std::size_t>(first) * sizeof(float);
    k->limit_scale_code(input + offset, convert_whole ? convert + first : convert, ad + first, count);
    if (next != nullptr) prefetch(next + offset, static_cast<std::size_t>(count) * sizeof(float));
  }
}

}  // namespace

void model_step_streamed_on(const Kernels* k, const unsigned char* input, const unsigned char* next, float* convert,
                            uint16_t* ad, uint8_t* grey, int32_t n, int32_t brightness, int32_t contrast) {
  FpEnvScope env(k->fp);
  limit_scale_code_streamed(k, input, next, convert, true, ad, n);
  k->grey8(grey, ad, n, brightness, contrast);
}

void model_grey_step_streamed_on(const Kernels* k, const unsigned char* input, const unsigned char* next,
                                 uint16_t* ad, uint8_t* grey, int32_t n, int32_t brightness, int32_t contrast) {
  float convert[kStreamPieceSamples];
  FpEnvScope env(k->fp);
  limit_scale_code_streamed(k, input, next, convert, false, ad, n);
  k->grey8(grey, ad, n, brightness, contrast);
}

void model_step_streamed(const unsigned char* input, const unsigned char* next, float* convert, uint16_t* ad,
                         uint8_t* grey, int32_t n, int32_t brightness, int32_t contrast) {
  model_step_streamed_on(active_kernels(), input, next, convert, ad, grey, n, brightness, contrast);
}

void model_grey_step_streamed(const unsigned char* input, const unsigned char* next, uint16_t* ad, uint8_t* grey,
                              int32_t n, int32_t brightness, int32_t contrast) {
  model_grey_step_streamed_on(active_kernels(), input, next, ad, grey, n, brightness, contrast);
}

}  // namespace palvex
