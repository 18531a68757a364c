// `simhost check`: conformance of a plug-in with the camera's host interface.
#pragma once

#include <string>

namespace simhost {

// How long one check may take by default, in seconds (--timeout).
inline constexpr unsigned kDefaultCheckTimeoutSeconds = 10;

// Prints one PASS/FAIL/SKIP line per check on stdout; returns 0 when every
// check passed, 1 otherwise. The plug-in is loaded only in child processes:
// one that finds its exports, then one per behavioural check, so each check
// starts from the plug-in's state at load time, and a plug-in whose
// constructors, hooks or loading crash, exit or hang fails that check instead
// of ending the checker. A check still running after `timeout_seconds` is
// ended and fails; the call it hung in is not waited for again. A signal ends
// the command (Interrupted) and the running check's processes.
int check_command(const std::string& plugin_path, unsigned timeout_seconds = kDefaultCheckTimeoutSeconds);

}  // namespace simhost
