// simhost: a stand-in simulation host for the infrared camera model plug-in.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "check.hpp"
#include "cli.hpp"
#include "error.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  try {
    const simhost::Command cmd = simhost::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    switch (cmd.kind) {
      case simhost::Command::kHelp:
        std::fputs(simhost::usage_text().c_str(), stdout);
        return 0;
      case simhost::Command::kCheck:
        return simhost::check_command(cmd.plugin);
      case simhost::Command::kRun:
        simhost::run_command(cmd.run);
        return 0;
    }
  } catch (const simhost::UsageError& e) {
    std::fprintf(stderr, "simhost: error: %s (see simhost --help)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "simhost: error: %s\n", e.what());
    return 1;
  }
  return 1;
}
