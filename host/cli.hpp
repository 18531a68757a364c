// The command line of simhost.
#pragma once

#include <string>
#include <vector>

#include "run.hpp"

namespace simhost {

struct Command {
  enum Kind { kHelp, kRun, kCheck } kind = kHelp;
  RunOptions run;      // kRun
  std::string plugin;  // kCheck
};

// Parses the arguments after the program name. Throws UsageError.
Command parse_command_line(const std::vector<std::string>& args);

// The text --help prints.
std::string usage_text();

}  // namespace simhost
