// A progress bar on standard error for runs longer than a second; drawn only
// when standard error is a terminal and the user did not ask for quiet.
#pragma once

#include <chrono>
#include <cstddef>

namespace simhost {

class Progress {
 public:
  // `total` 0 means the number of frames is not known in advance.
  Progress(bool enabled, std::size_t total);
  ~Progress();
  void update(std::size_t done);
  // Erases the bar (if drawn).
  void finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// True when standard error is a terminal.
bool stderr_is_terminal();

}  // namespace simhost
