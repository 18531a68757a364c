// simhost: a stand-in simulation host for the infrared camera model plug-in.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "check/check_command.hpp"
#include "command_line.hpp"
#include "common/error.hpp"
#include "common/signals.hpp"
#include "outputs/console.hpp"
#include "run/run_command.hpp"

namespace {

int fail(const char* message, int status) {
  std::fprintf(stderr, "simhost: error: %s\n", message);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  simhost::hold_closed_standard_descriptors();
  try {
    const simhost::Command cmd = simhost::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    switch (cmd.kind) {
      case simhost::Command::kHelp:
        simhost::print_stdout(simhost::usage_text(cmd.topic));
        return 0;
      case simhost::Command::kVersion:
        simhost::print_stdout(simhost::version_text());
        return 0;
      case simhost::Command::kCheck:
        return simhost::check_command(cmd.plugin, cmd.check_timeout);
      case simhost::Command::kRun:
        simhost::run_command(cmd.run);
        return 0;
    }
  } catch (const simhost::UsageError& e) {
    std::fprintf(stderr, "simhost: error: %s (see simhost --help)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    // A signal during the run ends it, whatever it broke on the way.
    if (const int number = simhost::caught_signal()) {
      if (number == SIGPIPE && dynamic_cast<const simhost::ClosedPipe*>(&e) != nullptr) {
        return 128 + number;  // the reader has read enough: no message
      }
      return fail(simhost::Interrupted(number).what(), 128 + number);
    }
    return fail(e.what(), dynamic_cast<const simhost::Refusal*>(&e) != nullptr ? 2 : 1);
  }
  return 1;
}
