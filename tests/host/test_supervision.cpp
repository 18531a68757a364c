// simhost run under signals and faults end to end: a run ended by a signal, a
// hook that hangs or exits, a stalled or closed reader, a run killed outright;
// each with its status, one line, and nothing of it left behind; concurrent
// runs into one --out.
#include "simhost_session.hpp"

namespace {

using namespace simhost_test;

class SimhostSupervision : public SimhostTest {};

// ---- Signals, dead runs, reruns and concurrent runs ----------------------------------

// Waits until the pipe whose write end is `fd` is empty, its reader having
// read everything (true), or `ms` pass.
bool wait_until_read(int fd, int ms) {
  for (int waited = 0;; waited += 5) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0) return true;
    if (waited >= ms) return false;
    ::usleep(5000);
  }
}

// A long run into an existing directory, stopped by a signal once it is
// writing: the status is 128 + the signal, one line names it, and the
// directory is as it was.
TEST_F(SimhostSupervision, EveryCatchableSignalCleansUp) {
  ::mkdir(path("kept").c_str(), 0777);
  spill(path("kept/keep.txt"), "keep me");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(sig);
    const pid_t pid = start({"run", "--frames", "1000000", "--out", path("kept"), "--raw", path("g.raw"), "--quiet"});
    ASSERT_TRUE(wait_for_entry(path("kept"), ".part", 20000));
    ::kill(pid, sig);
    const Result r = finish(pid);
    EXPECT_EQ(128 + sig, r.status) << r.err;
    EXPECT_EQ(0u, r.err.rfind("simhost: error: interrupted by SIG", 0)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(std::vector<std::string>{"keep.txt"}, list_dir(path("kept")));
    EXPECT_EQ((std::vector<std::string>{"kept"}), list_dir(dir_));
  }
}

// Runs of six frames through the plug-in whose run never returns from step 3
// on, deaf to signals.
class SimhostHookHangs : public SimhostTest {
 protected:
  void SetUp() override {
    SimhostTest::SetUp();
    spill(path("six.raw"), three_frames() + three_frames());
  }

  // Starts a run into `outputs`, waits until the plug-in hangs in run, sends
  // `sig` and waits for the run's end.
  Result interrupt_hanging_run(const std::vector<std::string>& outputs, int sig) {
    ::unlink(path("mark").c_str());
    Launch how;
    how.env = {"FAULTY_PLUGIN_MARK=" + path("mark")};
    std::vector<std::string> args = {"run", "--plugin", faulty_plugin("run_hangs_on_step_3"), "--input",
                                     path("six.raw"), "--quiet"};
    args.insert(args.end(), outputs.begin(), outputs.end());
    const pid_t pid = start(args, how);
    EXPECT_TRUE(wait_for_entry(dir_, "mark", 20000)) << "the plug-in hangs in run";
    ::kill(pid, sig);
    return finish(pid, how, 60);
  }
};

// A hook that never returns, deaf to the signal: the run still ends with
// 128 + N once the grace period has passed, and nothing of it stays behind:
// no frame, no temporary file, no lock, no raw stream.
TEST_F(SimhostHookHangs, SignalEndsARunWhoseHookNeverReturns) {
  ::mkdir(path("kept").c_str(), 0777);
  spill(path("kept/keep.txt"), "keep me");
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const Result r = interrupt_hanging_run({"--out", path("kept"), "--raw", path("g.raw")}, sig);
    EXPECT_EQ(128 + sig, r.status) << r.err;
    EXPECT_EQ("simhost: error: interrupted by " + std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") +
                  ": the plug-in's run had not returned 2 s later (step 2)\n",
              r.err);
    EXPECT_EQ(std::vector<std::string>{"keep.txt"}, list_dir(path("kept")));
    EXPECT_EQ((std::vector<std::string>{"kept", "mark", "six.raw"}), list_dir(dir_));
  }
}

// A hook abandoned after a signal leaves the user's files as they were: the
// file the raw stream would have replaced keeps its contents and inode, and
// the output directories the run created go with the run's files.
TEST_F(SimhostHookHangs, AnAbandonedHookLeavesTheTargetsAsTheyWere) {
  spill(path("g.raw"), "keep raw");
  struct stat before;
  ASSERT_EQ(0, ::stat(path("g.raw").c_str(), &before));
  const Result r = interrupt_hanging_run({"--out", path("new/frames"), "--raw", path("g.raw")}, SIGTERM);
  EXPECT_EQ(128 + SIGTERM, r.status) << r.err;
  EXPECT_EQ("keep raw", slurp(path("g.raw")));
  struct stat after;
  ASSERT_EQ(0, ::stat(path("g.raw").c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ((std::vector<std::string>{"g.raw", "mark", "six.raw"}), list_dir(dir_));
}

// A hook that ends the process with exit(0): status 1, one line that says so,
// and the run's outputs removed.
TEST_F(SimhostSupervision, AHookThatExitsFailsTheRunAndLeavesNothing) {
  ::mkdir(path("kept").c_str(), 0777);
  spill(path("kept/keep.txt"), "keep me");
  spill(path("three.raw"), three_frames());
  Launch how;
  how.env = {sanitizer_options_leaving_crashes()};
  const Result r = simhost({"run", "--plugin", faulty_plugin("run_exits_on_step_3"), "--input", path("three.raw"),
                            "--out", path("kept"), "--raw", path("g.raw"), "--quiet"},
                           how);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("simhost: error: the plug-in's run ended the process with exit status 0 (step 2)\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, list_dir(path("kept")));
  EXPECT_EQ((std::vector<std::string>{"kept", "three.raw"}), list_dir(dir_));

  // Before the first hook, while the plug-in loads, the run is refused.
  const Result early = simhost({"run", "--plugin", faulty_plugin("constructor_exits"), "--input", path("three.raw"),
                                "--out", path("kept"), "--raw", path("g.raw"), "--quiet"},
                               how);
  EXPECT_EQ(2, early.status) << early.err;
  EXPECT_EQ("simhost: error: the plug-in's constructors ended the process with exit status 0\n", early.err);
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, list_dir(path("kept")));
  EXPECT_EQ((std::vector<std::string>{"kept", "three.raw"}), list_dir(dir_));
}

// A reader that stops reading holds a write to a FIFO or a pipe up, a FIFO
// without a reader holds its opening up; a signal still ends the run within
// about a second, with its status, one line, and the run's other outputs
// removed.
TEST_F(SimhostSupervision, SignalEndsARunHeldUpByAStalledReader) {
  ASSERT_EQ(0, ::mkfifo(path("stall").c_str(), 0666));
  const int fifo_reader = ::open(path("stall").c_str(), O_RDONLY | O_NONBLOCK);  // opened, never read
  ASSERT_GE(fifo_reader, 0);
  int pipe_fds[2];
  ASSERT_EQ(0, ::pipe(pipe_fds));  // standard output to a pipe nobody reads
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool stdout_to_pipe;
    int sig;
  };
  ASSERT_EQ(0, ::mkfifo(path("unread").c_str(), 0666));  // never opened by a reader
  const std::vector<Case> cases = {
      {"fifo without a reader, SIGTERM", {"run", "--frames", "100", "--raw", path("unread"), "--out", path("d"),
                                          "--quiet"}, false, SIGTERM},
      {"fifo, SIGINT", {"run", "--frames", "100", "--raw", path("stall"), "--quiet"}, false, SIGINT},
      {"fifo, SIGTERM, with --out", {"run", "--frames", "100", "--raw", path("stall"), "--out", path("d"), "--quiet"},
       false, SIGTERM},
      {"pipe as --raw -, SIGINT", {"run", "--frames", "100", "--raw", "-", "--out", path("d"), "--quiet"}, true, SIGINT},
      {"pipe as /dev/stdout, SIGHUP", {"run", "--frames", "100", "--raw", "/dev/stdout", "--quiet"}, true, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch how;
    if (c.stdout_to_pipe) how.stdout_fd = pipe_fds[1];
    const pid_t pid = start(c.args, how);
    ::usleep(700000);  // the run fills the reader's buffer and waits
    int status = 0;
    ASSERT_EQ(0, ::waitpid(pid, &status, WNOHANG)) << "the run should be held up, not ended";
    ::kill(pid, c.sig);
    const auto signalled = std::chrono::steady_clock::now();
    const Result r = finish(pid, how, 10);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    // Under the hook watch's 2 s grace: the run's own prompt stop ended it.
    EXPECT_LT(seconds, 1.9) << "the signal ended the run only after " << seconds << " s";
    EXPECT_EQ(128 + c.sig, r.status) << r.err;
    EXPECT_EQ("simhost: error: interrupted by " + std::string(c.sig == SIGINT ? "SIGINT" : c.sig == SIGTERM ? "SIGTERM"
                                                                                                              : "SIGHUP") +
                  "\n",
              r.err);
    EXPECT_EQ((std::vector<std::string>{"stall", "unread"}), list_dir(dir_)) << "partial outputs removed";
    // Empty what the run wrote, for the next case.
    char buffer[65536];
    while (::read(fifo_reader, buffer, sizeof buffer) > 0) {
    }
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
    }
  }
  ::close(fifo_reader);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// Ctrl-C while simhost waits for frames on standard input ends the run.
TEST_F(SimhostSupervision, InterruptWhileWaitingForStandardInput) {
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  Launch how;
  how.stdin_fd = fds[0];
  const pid_t pid = start({"run", "--input", "-", "--out", path("frames-here"), "--quiet"}, how);
  ::close(fds[0]);
  const std::string frame(kFrameBytes, '\0');
  ASSERT_EQ(static_cast<ssize_t>(4096), ::write(fds[1], frame.data(), 4096));  // part of a frame, then nothing
  ASSERT_TRUE(wait_until_read(fds[1], 20000)) << "simhost reads the frame";
  ::kill(pid, SIGINT);
  const Result r = finish(pid, how, 20);
  ::close(fds[1]);
  EXPECT_EQ(130, r.status) << r.err;
  EXPECT_EQ("simhost: error: interrupted by SIGINT\n", r.err);
  EXPECT_EQ(std::vector<std::string>{}, list_dir(dir_)) << "the output directory it made is gone";
}

// What a run killed outright or ended by its plug-in's crash leaves behind,
// the next run into the same places removes; a rerun with fewer frames
// leaves exactly its own frames and sheet, and other files alone.
TEST_F(SimhostSupervision, NextRunRemovesWhatDeadRunsLeftAndEarlierFrames) {
  ::mkdir(path("d").c_str(), 0777);
  spill(path("d/notes.txt"), "mine");
  spill(path("d/frame_12.png"), "not simhost's naming");
  // Killed while writing.
  const pid_t pid = start({"run", "--frames", "1000000", "--out", path("d"), "--raw", path("g.raw"), "--quiet"});
  ASSERT_TRUE(wait_for_entry(path("d"), "frame_000003.png.", 20000));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(SIGKILL, finish(pid).signal);
  ASSERT_TRUE(wait_for_entry(path("d"), ".part", 2000));
  ASSERT_TRUE(wait_for_entry(dir_, ".g.raw.", 0));
  // A plug-in that crashes on the first frame (0 V): its run fails, and its
  // supervisor removes what it had written.
  spill(path("zero.raw"), std::string(kFrameBytes, '\0'));
  const Result crash = simhost({"run", "--plugin", MISBEHAVING_PLUGIN, "--input", path("zero.raw"), "--out",
                                path("d"), "--raw", path("g.raw"), "--quiet"});
  EXPECT_EQ(1, crash.status) << crash.err;
  EXPECT_TRUE(contains_in_order(crash.err, "simhost: error: the plug-in's run ended the process with ")) << crash.err;

  const Result r = simhost({"run", "--frames", "3", "--every", "2", "--out", path("d"), "--raw", path("g.raw"),
                            "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"contact_sheet.png", "frame_000000.png", "frame_000002.png", "frame_12.png",
                                      "notes.txt"}),
            list_dir(path("d")));
  EXPECT_EQ((std::vector<std::string>{"d", "g.raw", "zero.raw"}), list_dir(dir_));
  EXPECT_EQ(3 * kSamples, slurp(path("g.raw")).size());
}

// A second run into an --out that a run holds fails at once; the first
// run's files are untouched.
TEST_F(SimhostSupervision, ASecondRunIntoTheSameOutFailsAtOnce) {
  const pid_t first = start({"run", "--frames", "1000000", "--out", path("d"), "--quiet"});
  ASSERT_TRUE(wait_for_entry(path("d"), ".part", 20000));
  Launch second_how;
  second_how.stdout_path = path("second.out");
  const Result second = finish(start({"run", "--frames", "2", "--out", path("d")}, second_how), second_how, 20);
  ::kill(first, SIGTERM);
  const Result r = finish(first);
  EXPECT_EQ(2, second.status) << "refused before it started";
  EXPECT_TRUE(contains_in_order(second.err, "simhost: error: another simhost run is writing into .*/d")) << second.err;
  EXPECT_EQ(second.err.find('\n'), second.err.size() - 1) << second.err;
  EXPECT_EQ(128 + SIGTERM, r.status) << r.err;
  EXPECT_EQ(std::vector<std::string>{"second.out"}, list_dir(dir_)) << "the first run's directory is gone";
}

// ---- A reader that has read enough ----------------------------------------------------

// Standard output to a pipe whose reader closes it after 100 bytes: the run
// ends quietly with 128 + SIGPIPE and its partial files removed; with
// SIGPIPE ignored from the start, the closed pipe is a write failure.
TEST_F(SimhostSupervision, AClosedPipeOnStandardOutputEndsTheRunQuietly) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ignore_sigpipe;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"--raw -", {"run", "--frames", "100000", "--raw", "-", "--out", path("d"), "--sheet", path("s.png"), "--quiet"},
       false, 128 + SIGPIPE, ""},
      {"--raw /dev/stdout", {"run", "--frames", "100000", "--raw", "/dev/stdout", "--quiet"}, false, 128 + SIGPIPE, ""},
      {"SIGPIPE ignored", {"run", "--frames", "100000", "--raw", "-", "--out", path("d"), "--quiet"}, true, 1,
       "simhost: error: cannot write standard output: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));  // simhost holds no end of it but its standard output
    Launch how;
    how.stdout_fd = fds[1];
    how.ignore_sigpipe = c.ignore_sigpipe;
    const pid_t pid = start(c.args, how);
    ::close(fds[1]);
    char head[100];
    std::size_t got = 0;
    while (got < sizeof head) {
      const ssize_t n = ::read(fds[0], head + got, sizeof head - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    EXPECT_EQ(sizeof head, got);
    const Result r = finish(pid, how, 60);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(std::vector<std::string>{}, list_dir(dir_)) << "partial outputs removed";
  }
}

// A run in another process ID namespace (a container sharing the folder)
// leaves a live run's temporary file alone, whatever that run's process ID
// means there.
TEST_F(SimhostSupervision, ARunInAnotherPidNamespaceLeavesALiveRunsFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "a process ID namespace needs root";
  ASSERT_EQ(0, ::mkfifo(path("in.fifo").c_str(), 0600));
  Launch live;
  const pid_t pid = start({"run", "--input", path("in.fifo"), "--raw", path("x.raw"), "-q"}, live);
  const int fifo = ::open(path("in.fifo").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  const std::vector<float> volts(kSamples, 2.0f);
  ASSERT_EQ(static_cast<ssize_t>(kFrameBytes), ::write(fifo, float_bytes(volts).data(), kFrameBytes));
  ASSERT_TRUE(wait_for_entry(dir_, ".x.raw.simhost-", 20000));

  Launch other;
  other.pid_namespace = true;
  other.stdout_path = path("other.txt");
  const pid_t other_pid = start({"run", "--frames", "1", "-q", "--raw", path("x.raw")}, other);
  const Result o = finish(other_pid, other);
  if (o.status == 124) GTEST_SKIP() << "no process ID namespace here";
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_TRUE(wait_for_entry(dir_, ".x.raw.simhost-", 0)) << "the live run's file is still there";

  ::close(fifo);
  const Result r = finish(pid, live);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string(kSamples, '\x80'), slurp(path("x.raw")));
}

// ---- The supervisor: a run's process that ends unreported ---------------------------

// How a plug-in ends the run's process from its run hook, and the one line
// the supervisor writes for it.
struct ProcessEndCase {
  const char* fault;
  const char* line;
};

void PrintTo(const ProcessEndCase& c, std::ostream* os) { *os << c.fault; }

class SimhostProcessEnd : public SimhostTest, public ::testing::WithParamInterface<ProcessEndCase> {};

// The run fails with status 1 and the line; every file it replaced is back
// as it was (contents and inode), every file and directory it made is gone.
TEST_P(SimhostProcessEnd, FailsTheRunAndPutsEverythingBack) {
  const ProcessEndCase& c = GetParam();
  ::mkdir(path("kept").c_str(), 0777);
  spill(path("kept/keep.txt"), "keep me");
  spill(path("g.raw"), "keep raw");
  spill(path("six.raw"), three_frames() + three_frames());
  struct stat before;
  ASSERT_EQ(0, ::stat(path("g.raw").c_str(), &before));
  Launch how;
  how.env = {sanitizer_options_leaving_crashes()};
  for (const char* out : {"kept", "new/frames"}) {
    SCOPED_TRACE(out);
    const Result r = simhost({"run", "--plugin", faulty_plugin(c.fault), "--input", path("six.raw"), "--out",
                              path(out), "--raw", path("g.raw"), "--quiet"},
                             how);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(std::string("simhost: error: ") + c.line + "\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(std::vector<std::string>{"keep.txt"}, list_dir(path("kept")));
    EXPECT_EQ((std::vector<std::string>{"g.raw", "kept", "six.raw"}), list_dir(dir_));
    EXPECT_EQ("keep raw", slurp(path("g.raw")));
    struct stat after;
    ASSERT_EQ(0, ::stat(path("g.raw").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimhostProcessEnd,
    ::testing::Values(
        ProcessEndCase{"run_quits_on_step_3", "the plug-in's run ended the process with exit status 0 (step 2)"},
        ProcessEndCase{"run_exits_on_step_3", "the plug-in's run ended the process with exit status 0 (step 2)"},
        ProcessEndCase{"run_aborts_on_step_3", "the plug-in's run ended the process with SIGABRT (step 2)"},
        ProcessEndCase{"run_kills_itself_on_step_3", "the plug-in's run ended the process with SIGKILL (step 2)"}),
    [](const ::testing::TestParamInfo<ProcessEndCase>& info) { return std::string(info.param.fault); });

// A hook that blocks every signal and spins: Ctrl-C, `timeout` or `kill`
// still end the run 2 s later with 128 + N, one line, and nothing left.
TEST_F(SimhostSupervision, ASignalEndsARunWhosePluginBlocksEverySignal) {
  spill(path("six.raw"), three_frames() + three_frames());
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ::unlink(path("mark").c_str());
    Launch how;
    how.env = {"FAULTY_PLUGIN_MARK=" + path("mark")};
    const pid_t pid = start({"run", "--plugin", faulty_plugin("run_spins_deaf_on_step_3"), "--input",
                             path("six.raw"), "--out", path("frames"), "--raw", path("g.raw"), "--quiet"},
                            how);
    ASSERT_TRUE(wait_for_entry(dir_, "mark", 20000)) << "the plug-in spins in run";
    ::kill(pid, sig);
    const Result r = finish(pid, how, 30);
    EXPECT_EQ(128 + sig, r.status) << r.err;
    EXPECT_EQ("simhost: error: interrupted by " + std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") +
                  ": the plug-in's run had not returned 2 s later (step 2)\n",
              r.err);
    EXPECT_EQ((std::vector<std::string>{"mark", "six.raw"}), list_dir(dir_));
  }
}

// The run's process killed from outside (an out-of-memory killer, a user
// who picks the wrong process): the run fails, and its files go.
TEST_F(SimhostSupervision, ARunWhoseProcessIsKilledFailsAndLeavesNothing) {
  spill(path("six.raw"), three_frames() + three_frames());
  Launch how;
  how.env = {"FAULTY_PLUGIN_MARK=" + path("mark")};
  const pid_t pid = start({"run", "--plugin", faulty_plugin("run_hangs_on_step_3"), "--input", path("six.raw"),
                           "--out", path("frames"), "--raw", path("g.raw"), "--quiet"},
                          how);
  ASSERT_TRUE(wait_for_entry(dir_, "mark", 20000)) << "the plug-in hangs in run";
  const std::vector<pid_t> children = children_of(pid);
  EXPECT_EQ(1u, children.size()) << "the run has a process of its own";
  ::kill(children.size() == 1 ? children[0] : pid, SIGKILL);
  const Result r = finish(pid, how, 30);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("simhost: error: the plug-in's run ended the process with SIGKILL (step 2)\n", r.err);
  EXPECT_EQ((std::vector<std::string>{"mark", "six.raw"}), list_dir(dir_));
}

// A run that is still removing the earlier frames of --out (slowly, as on a
// network file system) holds the directory: a second run into it is
// refused, or, should it start once the first has ended, keeps every frame.
TEST_F(SimhostSupervision, ASettlingRunKeepsTheNextRunOut) {
  ::mkdir(path("o").c_str(), 0777);
  constexpr int kEarlierFrames = 600;
  for (int i = 0; i < kEarlierFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "o/frame_%06d.png", i);
    spill(path(name), earlier_frame_png());
  }
  Launch slow;
  slow.env = shim_environment({"SIMHOST_SHIM_SLOW_UNLINK_MS=5"});
  slow.stdout_path = path("first.txt");
  const pid_t first = start({"run", "--frames", "1", "--out", path("o"), "--quiet"}, slow);
  // Once the first run removes earlier frames, it has settled its own.
  for (int waited = 0; list_dir(path("o")).size() >= kEarlierFrames && waited < 30000; waited += 5) ::usleep(5000);
  const Result second = simhost({"run", "--frames", "30", "--out", path("o"), "--quiet"});
  EXPECT_EQ(0, finish(first, slow, 60).status);
  if (second.status == 0) {
    for (int i = 0; i < 30; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "o/frame_%06d.png", i);
      EXPECT_EQ(256 * 320, static_cast<int>(read_png(path(name)).pixels.size())) << name;
    }
  } else {
    EXPECT_EQ(2, second.status) << second.err;
    EXPECT_TRUE(contains_in_order(second.err, "another simhost run is writing into")) << second.err;
    EXPECT_EQ((std::vector<std::string>{"contact_sheet.png", "frame_000000.png"}), list_dir(path("o")));
  }
}

// What a run killed together with its supervisor left in --out, resolved by
// the next run there, with a line that says what was done: in the middle of
// its renames (a temporary file left), the replaced file is put back from its
// kept copy; after them (none left), its files were final and the kept copy
// goes. Either way no dead run's file stays.
TEST_F(SimhostSupervision, TheNextRunResolvesWhatADeadRunLeftInOut) {
  const std::string dead = "0123456789abcdef0123456789abcdef";
  struct Case {
    bool renames_done;
    const char* notes;  // what o/notes.raw holds afterwards
    const char* line;
  };
  for (const Case& c : {Case{false, "old", "put back 1 file it had replaced, removed 1 temporary file\n"},
                        Case{true, "new", "removed 1 kept copy of files it had replaced (its files were final)\n"}}) {
    SCOPED_TRACE(c.renames_done);
    remove_tree(path("o"));
    ::mkdir(path("o").c_str(), 0777);
    spill(path("o/notes.raw"), "new");
    spill(path("o/.notes.raw.simhost-" + dead + "-2.keep"), "old");
    if (!c.renames_done) spill(path("o/.frame_000001.png.simhost-" + dead + "-1.part"), "partial");
    spill(path("o/.simhost.lock"), "simhost run " + dead + ", process 1\n");
    const Result r = simhost({"run", "--frames", "1", "--out", path("o"), "--quiet"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("simhost: a run that ended unsettled (" + dead + ") left files in " + path("o") + ": " + c.line, r.err);
    EXPECT_EQ((std::vector<std::string>{"contact_sheet.png", "frame_000000.png", "notes.raw"}), list_dir(path("o")));
    EXPECT_EQ(c.notes, slurp(path("o/notes.raw")));
  }
}

}  // namespace
