// One failure of simhost, reported as a single line on stderr by main.
//
// Exit statuses: 2 when simhost refuses to start (a bad command line, or a
// plug-in, input or output that cannot be used as named: nothing has been
// written), 1 when a run or a check that has started fails, 128 + N when
// signal N ends it (141, quietly, when the reader of a pipe closes it).
#pragma once

#include <stdexcept>
#include <string>

namespace simhost {

// A failure the user can act on (bad input, unloadable plug-in, unwritable
// output). `what()` is the whole message, without the program name. Exit
// status 1, unless it happens before the run starts (then a Refusal).
class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

// simhost refuses to start: nothing has been written. Exit status 2.
class Refusal : public HostError {
 public:
  explicit Refusal(const std::string& message) : HostError(message) {}
};

// A mistake on the command line itself; main adds a hint to --help.
class UsageError : public Refusal {
 public:
  explicit UsageError(const std::string& message) : Refusal(message) {}
};

// A write into a pipe or FIFO whose reader has closed it (EPIPE). With
// SIGPIPE noted, main ends quietly with 128 + SIGPIPE, as command-line tools
// do when their reader has read enough; with SIGPIPE ignored it is a failure.
class ClosedPipe : public HostError {
 public:
  explicit ClosedPipe(const std::string& message) : HostError(message) {}
};

}  // namespace simhost
