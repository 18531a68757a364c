// Standard output and error as simhost uses them: a write that fails is an
// error of the command, never lost.
#pragma once

#include <string>

namespace simhost {

// Gives each of descriptors 0, 1 and 2 that is closed at start /dev/null
// opened the other way round (standard output read-only), so that no file
// simhost opens later takes its number and writing to a closed standard
// output fails instead of landing in an output file.
void hold_closed_standard_descriptors();

// Writes `text` to standard output (standard error when `to_stderr`) and
// flushes it; throws HostError with the system's reason when that fails
// (ClosedPipe when the reader of a pipe has closed it).
void print_stdout(const std::string& text, bool to_stderr = false);

// True when `path` names the file standard output is open on for writing
// (/dev/stdout and /proc/self/fd/1 name it whatever descriptor it is on).
bool is_standard_output(const std::string& path);

}  // namespace simhost
