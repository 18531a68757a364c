// `simhost run`: drives a model plug-in frame by frame like a simulation host.
#pragma once

#include "run/run_options.hpp"

namespace simhost {

// Runs the plug-in in a supervised child process (run/supervisor.hpp);
// prints the summary on standard output and returns the exit status: 0, 2
// when the run fails before the first hook call (nothing written), 1 for any
// later failure, 128 + N for signal N; every output it had begun removed and
// every file it replaced put back, its one line on standard error.
int run_command(const RunOptions& options);

}  // namespace simhost
