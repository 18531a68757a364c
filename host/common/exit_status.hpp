// How a failure ends simhost: its one line on standard error and its exit
// status (the statuses are listed in common/error.hpp).
#pragma once

#include <exception>

namespace simhost {

// Writes the line that `failure` calls for and returns the exit status: 2
// for a refusal (and for a usage error, with a hint to --help), 128 + N
// when signal N has been noted (quietly for a closed pipe on SIGPIPE), 1
// otherwise.
int report_failure(const std::exception& failure);

}  // namespace simhost
