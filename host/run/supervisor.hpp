// `simhost run` in two processes. This one, the supervisor, loads no plug-in
// and decides the run's status; a child process does the whole run (it loads
// the plug-in, steps it, writes the outputs) and reports to the supervisor,
// as it goes, every file it creates or keeps (FilesJournal) and, last, the
// status it ends with.
//
// - A child that reports its end: its status is the run's; its message or
//   summary is written already, its files are settled or put back.
// - A child that ends without that report (the plug-in called _exit(), exit()
//   or abort(), crashed, or something killed the child): the supervisor puts
//   back every file the run replaced and removes every file and directory it
//   made (or, when the run's commit was final, removes the kept copies), and
//   writes one line naming the call the child was in and how it ended.
//   Status 1, 2 before the first hook call, 128 + N when it was the signal
//   N that the user sent to simhost.
// - A signal to simhost: forwarded to the child, which ends the run and
//   reports; when the child has not ended kHookGracePeriodMs later (a hook
//   that blocks signals, hangs or spins), the supervisor kills it, resolves
//   its files as above and ends with 128 + N.
#pragma once

#include <functional>

#include "run/hook_watch.hpp"

namespace simhost {

// How long a run may go on after a signal before its process is killed.
inline constexpr int kHookGracePeriodMs = 2000;

// What the child's run gets: the descriptor to report its files on, and
// the record of its call into the plug-in, which the supervisor reads.
struct SupervisedRun {
  int journal_fd;
  CallRecord& calls;
};

// Runs `run` in a child process under supervision and returns the run's exit
// status; `run` returns the child's status, its message or summary written.
// Needs the SignalGuard of the run to be installed.
int supervise_run(const std::function<int(SupervisedRun&)>& run);

}  // namespace simhost
