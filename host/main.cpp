// simhost: a stand-in simulation host for the infrared camera model plug-in.
#include <exception>
#include <string>
#include <vector>

#include "check/check_command.hpp"
#include "command_line.hpp"
#include "common/exit_status.hpp"
#include "outputs/console.hpp"
#include "run/run_command.hpp"

int main(int argc, char** argv) {
  simhost::hold_closed_standard_descriptors();
  try {
    // Copies the arguments after argv[0] into strings, so the program name is never parsed as a
    // command.
    const simhost::Command cmd = simhost::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    // Each case returns straight away: 0 after printing help or version text, otherwise the exit
    // status that check_command or run_command gives.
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
        return simhost::run_command(cmd.run);
    }
  } catch (const std::exception& e) {
    // Any std::exception from parsing or from a command ends here, and report_failure decides the
    // exit status.
    return simhost::report_failure(e);
  }
  // Reached only when cmd.kind matches none of the four cases.
  return 1;
}
