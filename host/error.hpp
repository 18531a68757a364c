// One failure of simhost, reported as a single line on stderr by main.
#pragma once

#include <stdexcept>
#include <string>

namespace simhost {

// A failure the user can act on (bad input, unloadable plug-in, unwritable
// output). `what()` is the whole message, without the program name.
class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

// A mistake on the command line; main adds a hint to --help.
class UsageError : public HostError {
 public:
  explicit UsageError(const std::string& message) : HostError(message) {}
};

}  // namespace simhost
