/*
 * Draws a progress line on standard error, rewritten in place after a carriage return, and erases
 * it on finish or destruction. update stays silent for the first second, then redraws at most
 * every 100 ms; drawn_ records that a line is on screen, so finish erases only then.
 */
#include "run/progress.hpp"

#include <cstdio>

#include <unistd.h>

namespace simhost {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

Progress::Progress(bool enabled, std::size_t total)
    : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

Progress::~Progress() { finish(); }

void Progress::update(std::size_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (elapsed < 1.0) return;
  if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  drawn_ = true;
  constexpr int kWidth = 30;
  if (total_ > 0) {
    // For example, 50 of 100 frames fills 15 of the 30 cells.
    const int filled = static_cast<int>(static_cast<double>(kWidth) * static_cast<double>(done) /
                                        static_cast<double>(total_));
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %zu/%zu frames  %.1f s", bar, done, total_, elapsed);
  } else {
    std::fprintf(stderr, "\r%zu frames  %.1f s", done, elapsed);
  }
  std::fflush(stderr);
}

void Progress::finish() {
  if (drawn_) {
    // Carriage return, then the ANSI erase-to-end-of-line sequence, clearing the bar.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }
}

}  // namespace simhost
