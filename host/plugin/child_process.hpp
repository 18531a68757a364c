// Work done in a child process, so that whatever it calls (a plug-in's
// constructors, its hooks) can crash, exit or hang without taking simhost
// along: fork, a pipe back to simhost, a time limit, and the child's process
// group ended with it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace simhost {

// The child's side of the pipe: notes on its progress while it works (such as
// the name of the hook it is about to call), which simhost reads as they come.
class ChildChannel {
 public:
  explicit ChildChannel(int fd) : fd_(fd) {}
  void note(const std::string& text);  // one line; newlines become blanks
  void answer(const std::string& text);  // once, last; may hold newlines

 private:
  void send(const std::string& bytes);
  int fd_;
};

// How the child ended.
struct ChildReport {
  enum Ending {
    kAnswered,  // it gave its answer and ended
    kCrashed,   // a signal ended it (`signal`)
    kExited,    // it ended without an answer (`exit_status`)
    kTimedOut,  // it was still working when the time limit passed, and was killed
    kStopped,   // it was killed on a note that `may_go_on` refused
  } ending = kAnswered;
  std::string answer;
  int signal = 0;
  int exit_status = 0;
  std::string last_note;  // the last note it sent before it ended (empty if none)
  std::string printed_output;  // what it wrote on its standard output (the first kPrintedKept bytes)
  std::string printed_error;   // and on its standard error
  std::size_t printed_output_bytes = 0;  // how many bytes in all
  std::size_t printed_error_bytes = 0;
  static constexpr std::size_t kPrintedKept = 4096;
};

// Runs `work` in a forked child, in a process group of its own that dies
// with simhost, with the default action of every signal, its standard output
// and error captured into the report; waits until the child has ended, but
// at most `time_limit_ms` after its last note (a call that does not return in
// that time ends the wait). The child has ended when its process has, whatever
// a process it started holds open. `may_go_on` sees each note as it arrives;
// false kills the child at once. A signal to simhost ends the wait by
// throwing Interrupted, and the child's group is killed on the way.
ChildReport run_in_child(const std::function<void(ChildChannel&)>& work, int time_limit_ms,
                         const std::function<bool(const std::string& note)>& may_go_on);

}  // namespace simhost
