#include "common/exit_status.hpp"

#include <csignal>
#include <cstdio>

#include "common/error.hpp"
#include "common/signals.hpp"

namespace simhost {

int report_failure(const std::exception& failure) {
  if (dynamic_cast<const UsageError*>(&failure) != nullptr) {
    std::fprintf(stderr, "simhost: error: %s (see simhost --help)\n", failure.what());
    return 2;
  }
  // A signal ends the command, whatever it broke on the way.
  if (const int number = caught_signal()) {
    if (number == SIGPIPE && dynamic_cast<const ClosedPipe*>(&failure) != nullptr) {
      return 128 + number;  // the reader has read enough: no message
    }
    std::fprintf(stderr, "simhost: error: %s\n", Interrupted(number).what());
    return 128 + number;
  }
  std::fprintf(stderr, "simhost: error: %s\n", failure.what());
  return dynamic_cast<const Refusal*>(&failure) != nullptr ? 2 : 1;
}

}  // namespace simhost
