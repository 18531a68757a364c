// `simhost check`: conformance of a plug-in with the camera's host interface.
#pragma once

#include <string>

namespace simhost {

// Prints one PASS/FAIL/SKIP line per check on stdout; returns 0 when every
// check passed, 1 otherwise. Each behavioural check runs in a child process of
// its own, so it starts from the plug-in's state at load time and a plug-in
// that crashes or hangs fails that check instead of ending the checker. A
// signal ends the command (Interrupted) and the running check's processes.
int check_command(const std::string& plugin_path);

}  // namespace simhost
