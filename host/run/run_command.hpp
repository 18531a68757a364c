// `simhost run`: drives a model plug-in frame by frame like a simulation host.
#pragma once

#include "run/run_options.hpp"

namespace simhost {

// Runs the plug-in; prints the summary on stdout. Throws Refusal when it
// fails before the first hook call (nothing written; exit status 2),
// HostError on any later failure, after removing every output it had begun.
void run_command(const RunOptions& options);

}  // namespace simhost
