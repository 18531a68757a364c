// The command line of simhost.
#pragma once

#include <string>
#include <vector>

#include "check/check_command.hpp"
#include "run/run_command.hpp"

namespace simhost {

struct Command {
  enum Kind { kHelp, kVersion, kRun, kCheck } kind = kHelp;
  RunOptions run;      // kRun
  std::string plugin;  // kCheck
  unsigned check_timeout = kDefaultCheckTimeoutSeconds;  // kCheck: seconds per check
  std::string topic;   // kHelp: "run", "check", or empty for the overview
  bool scene_given = false;  // kRun: --scene was on the command line
  bool every_given = false;  // kRun: --every was on the command line
};

// Parses the arguments after the program name. Throws UsageError.
Command parse_command_line(const std::vector<std::string>& args);

// The line --version prints: simhost's version and the processor level the
// conversion core runs on this processor.
std::string version_text();

// The text --help prints: the overview, or the help of `topic` ("run",
// "check").
std::string usage_text(const std::string& topic = "");

}  // namespace simhost
