// simhost check end to end: the real model passes, and each faulty plug-in
// fails exactly where its fault shows, in a report that lists every check.
#include "simhost_session.hpp"

namespace {

using namespace simhost_test;

class SimhostCheck : public SimhostTest {};

TEST_F(SimhostCheck, CheckPassesOnTheModel) {
  const Result r = simhost({"check"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("result: PASS")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("FAIL")) << r.out;
  for (const char* line : {"PASS  export outputBusCom", "PASS  step on a hot/cold frame gives 255/0",
                           "PASS  outputBusCom appends one empty record (stride 28)",
                           "PASS  model state through init and terminate_01"}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line;
  }
}

TEST_F(SimhostCheck, CheckFailsCleanlyOnTheConversionLibrary) {
  const Result r = simhost({"check", "--plugin", PALVEX_LIBRARY_FILE});
  EXPECT_EQ(1, r.status) << "a clean failure, not a crash: " << r.err;
  EXPECT_NE(std::string::npos, r.out.find("PASS  load with dlopen")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("FAIL  export init ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("FAIL  export terminate_01 ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PASS  export conversion routines")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("SKIP  step on a 0 V frame gives grey 128")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("result: FAIL")) << r.out;
}

TEST_F(SimhostCheck, CheckReportsACrashingOrMisbehavingPluginAndCarriesOn) {
  const Result r = simhost({"check", "--plugin", MISBEHAVING_PLUGIN});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("PASS  export outputBusCAN")) << r.out;
  EXPECT_TRUE(contains_in_order(r.out, "FAIL  step on a 0 V frame gives grey 128 .* crashed")) << r.out;
  EXPECT_TRUE(contains_in_order(
      r.out, "FAIL  outputBusCAN appends one record (stride 12) .* appended 2 records, not 1, to a list of 0 records\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PASS  outputBus1553 appends one record (stride 66)")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("SKIP  model state through init and terminate_01")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("result: FAIL")) << r.out;
}

// Plug-ins that the simple checks let through: each fails exactly where its
// fault shows, and the checks its fault does not touch still pass.
struct FaultyPluginCase {
  const char* fault;
  const char* failure;  // the FAIL line, ".*" between its pieces
};

void PrintTo(const FaultyPluginCase& c, std::ostream* os) { *os << c.fault; }

class SimhostCheckFinds : public SimhostTest, public ::testing::WithParamInterface<FaultyPluginCase> {};

TEST_P(SimhostCheckFinds, TheFaultOfThePlugin) {
  const FaultyPluginCase& c = GetParam();
  Launch how;
  how.env = {sanitizer_options_leaving_crashes()};
  const Result r = simhost({"check", "--plugin", faulty_plugin(c.fault)}, how);
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(contains_in_order(r.out, c.failure)) << r.out;
  for (const char* line : {"PASS  load with dlopen", "PASS  init, terminate_01, init, terminate_01",
                           "PASS  outputBusCom appends one empty record (stride 28)"}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
  }
  EXPECT_NE(std::string::npos, r.out.find("result: FAIL")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimhostCheckFinds,
    ::testing::Values(
        // The hand-worked frames pass: a constant frame gives 128, the hot/cold one 255/0.
        FaultyPluginCase{"thresholds",
                         "PASS  step on a hot/cold frame gives 255/0.*\nFAIL  steps on varied frames give the "
                         "model's grey .* (step 1 of 9: a ramp from -0.5 to 3.8 V) byte .* bytes differ)\n"},
        FaultyPluginCase{"run_returns_minus_one",
                         "PASS  steps on varied frames .*\n"
                         "FAIL  run returns 0 on every step .* returned -1 (step 1 of 9"},
        FaultyPluginCase{"crashes_on_step_4",
                         "PASS  step on a hot/cold frame gives 255/0.*\nFAIL  steps on varied frames give the "
                         "model's grey .* crashed with SIG.* in run (step 4 of 9: "},  // SIGABRT under sanitizers
        FaultyPluginCase{"wrong_after_step_9",
                         "PASS  steps on varied frames give the model's grey .*\nFAIL  a long session of 240 frames "
                         "gives the model's grey .* (step 10 of 240) byte 0 is "},
        FaultyPluginCase{"init_changes_fp_control",
                         "FAIL  every hook leaves the FP control as it found it .* init left it 0x"},
        FaultyPluginCase{"run_prints",
                         "FAIL  step on a 0 V frame gives grey 128 .* printed 21 bytes on standard output: "
                         "\"run 1 of the plug-in\"\n"},
        FaultyPluginCase{"leaks_memory",
                         "PASS  a long session of 240 frames .*\nFAIL  1,000 steps keep descriptors and memory level "
                         ".* resident memory grew by "},
        FaultyPluginCase{"leaks_descriptor",
                         "FAIL  1,000 steps keep descriptors and memory level .* open descriptors grew from "}),
    [](const ::testing::TestParamInfo<FaultyPluginCase>& info) { return std::string(info.param.fault); });

// The plug-in is loaded in a child process: constructors that crash or hang
// fail the load with a line that says so, and simhost reports and exits 1.
TEST_F(SimhostCheck, CheckReportsAPluginWhoseLoadingCrashesOrHangs) {
  Launch how;
  how.env = {sanitizer_options_leaving_crashes()};
  const Result crash = simhost({"check", "--plugin", faulty_plugin("constructor_crashes")}, how);
  EXPECT_EQ(1, crash.status) << crash.err;
  EXPECT_TRUE(contains_in_order(crash.out, "FAIL  load with dlopen .* crashed with SIG.* in dlopen\n")) << crash.out;
  EXPECT_NE(std::string::npos, crash.out.find("result: FAIL (the plug-in does not load)")) << crash.out;

  const Result hang = simhost({"check", "--timeout", "1", "--plugin", faulty_plugin("constructor_hangs")});
  EXPECT_EQ(1, hang.status) << hang.err;
  EXPECT_TRUE(contains_in_order(hang.out, "FAIL  load with dlopen .* did not finish within 1 s (--timeout) in dlopen\n"))
      << hang.out;
}

// init hangs: the first check that calls it waits for the time limit, every
// later one is stopped at its call of init, and the checks that call no init
// still run and pass.
TEST_F(SimhostCheck, CheckWaitsForAHangingHookOnce) {
  const Result r = simhost({"check", "--timeout", "1", "--plugin", faulty_plugin("init_hangs")});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_TRUE(contains_in_order(r.out,
                                "FAIL  init, terminate_01, terminate_01 .* did not finish within 1 s (--timeout) in init\n"
                                "FAIL  init, terminate_01, init, terminate_01 .* stopped at its call of init, which "
                                "did not return within 1 s in an earlier check\n"))
      << r.out;
  EXPECT_TRUE(contains_in_order(r.out, "FAIL  run returns 0 on every step .* stopped at its call of init")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PASS  terminate_01 before any init")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PASS  inputCom leaves the host's list")) << r.out;
}

TEST_F(SimhostCheck, CheckFailsOnAFileThatDoesNotLoad) {
  spill(path("fake.so"), "no ELF here");
  const Result r = simhost({"check", "--plugin", path("fake.so")});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("FAIL  load with dlopen")) << r.out;
}

// Every line of a check report: no trailing blanks; the two sections.
TEST_F(SimhostCheck, CheckLinesHaveNoTrailingBlanksAndTwoSections) {
  for (const char* plugin : {"", PALVEX_LIBRARY_FILE, MISBEHAVING_PLUGIN, HOOKS_ONLY_PLUGIN}) {
    SCOPED_TRACE(plugin);
    std::vector<std::string> args = {"check"};
    if (*plugin != '\0') args.insert(args.end(), {"--plugin", plugin});
    const Result r = simhost(args);
    std::size_t from = 0;
    for (std::size_t nl = r.out.find('\n'); nl != std::string::npos; from = nl + 1, nl = r.out.find('\n', from)) {
      const std::string line = r.out.substr(from, nl - from);
      EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << "'" << line << "'";
    }
    EXPECT_TRUE(contains_in_order(r.out, "\nhost interface (required)\n.*\nthis model's extras (informational)\n"))
        << r.out;
  }
}

// A plug-in with the 13 hooks, correct, and nothing else passes; what this
// model exports besides is reported, not required.
TEST_F(SimhostCheck, CheckPassesAPluginWithOnlyTheHostInterface) {
  const Result r = simhost({"check", "--plugin", HOOKS_ONLY_PLUGIN});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(contains_in_order(r.out, "PASS  export terminate_01\n")) << r.out;
  EXPECT_TRUE(contains_in_order(
      r.out, "this model's extras (informational)\nNOTE  export model state (g_inputPicture ... g_bInit) .*missing "
             "g_inputPicture, g_outputPicture, g_pConvertData, g_pY16Data, g_bInit\n"
             "NOTE  export conversion routines .* missing SignalConvert, MapVotageToAD, Map16BitToGrey8\n"
             "SKIP  model state through init and terminate_01 .* model state not exported\n"))
      << r.out;
  EXPECT_TRUE(contains_in_order(r.out, "\nresult: PASS (host interface: .* passed, 0 failed, 0 skipped;")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("FAIL")) << r.out;
}

// ---- check, interrupted ---------------------------------------------------------------

// True while process `pid` exists and has not ended (a zombie has).
bool is_running(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A signal ends `simhost check` while a plug-in hangs in a check (in two
// processes, deaf to the usual signals): status 128 + N, one line naming the
// signal, and no process of the check left.
TEST_F(SimhostCheck, CheckEndedByASignalEndsItsChecksProcesses) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::string pids_file = path("pids");
    ::unlink(pids_file.c_str());
    Launch how;
    how.env = {"MISBEHAVING_PLUGIN_HANG=" + pids_file};
    const pid_t pid = start({"check", "--plugin", MISBEHAVING_PLUGIN}, how);
    std::vector<pid_t> hanging;
    for (int waited = 0; hanging.size() < 2 && waited < 20000; waited += 10) {
      ::usleep(10000);
      hanging.clear();
      std::istringstream lines(slurp(pids_file));
      for (long p; lines >> p;) hanging.push_back(static_cast<pid_t>(p));
    }
    ASSERT_EQ(2u, hanging.size()) << "the plug-in hangs in a check";
    ::kill(pid, sig);
    const Result r = finish(pid, how, 20);
    EXPECT_EQ(128 + sig, r.status) << r.err;
    EXPECT_EQ("simhost: error: interrupted by " + std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + "\n", r.err);
    for (const pid_t p : hanging) {
      for (int waited = 0; is_running(p) && waited < 5000; waited += 10) ::usleep(10000);
      EXPECT_FALSE(is_running(p)) << "process " << p << " of the check is left running";
      if (is_running(p)) ::kill(p, SIGKILL);
    }
  }
}

TEST_F(SimhostCheck, CheckOnAHangingLoadEndsOnASignal) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ::unlink(path("mark").c_str());
    Launch how;
    how.env = {"FAULTY_PLUGIN_MARK=" + path("mark")};
    const pid_t pid = start({"check", "--plugin", faulty_plugin("constructor_hangs")}, how);
    ASSERT_TRUE(wait_for_entry(dir_, "mark", 20000)) << "the plug-in hangs in its constructor";
    ::kill(pid, sig);
    const Result r = finish(pid, how, 20);
    EXPECT_EQ(128 + sig, r.status) << r.err;
    EXPECT_EQ("simhost: error: interrupted by " + std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + "\n", r.err);
  }
}

// --timeout holds for each call, not for a check's sum of calls, and a
// check ends with its process, whatever a process the plug-in started holds
// open: a plug-in whose every call returns in time passes.
TEST_F(SimhostCheck, TheTimeLimitHoldsForEachCallAndEndsWithTheProcess) {
  struct Case {
    const char* fault;
    const char* timeout;
  };
  for (const Case& c : {Case{"init_takes_600_ms", "1"}, Case{"run_forks_a_lingering_child", "2"}}) {
    SCOPED_TRACE(c.fault);
    const Result r = simhost({"check", "--timeout", c.timeout, "--plugin", faulty_plugin(c.fault)});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("did not finish")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("result: PASS")) << r.out;
  }
}

}  // namespace
