#include "check.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bus.hpp"
#include "console.hpp"
#include "error.hpp"
#include "frame_reader.hpp"
#include "plugin.hpp"
#include "signals.hpp"
#include "text.hpp"

namespace simhost {
namespace {

struct Outcome {
  bool pass;
  std::string detail;
};

Outcome pass(std::string detail = "") { return {true, std::move(detail)}; }
Outcome fail(std::string detail) { return {false, std::move(detail)}; }

using CheckBody = std::function<Outcome()>;

constexpr int kCheckTimeoutSeconds = 60;

// The process of one check, in a process group of its own: the group is
// killed and the process reaped when this object goes, so that no process of
// a check outlives it, also when a signal or a failed write ends simhost.
class CheckProcess {
 public:
  explicit CheckProcess(pid_t pid) : pid_(pid) { ::setpgid(pid_, pid_); }  // the child does the same: no race
  ~CheckProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      reap();
    }
  }
  CheckProcess(const CheckProcess&) = delete;
  CheckProcess& operator=(const CheckProcess&) = delete;

  // Waits for the process to end, then ends whatever it started, and returns
  // its wait status. (While the ended process is not reaped, its group's
  // number cannot pass to another process.)
  int end() {
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      throw_if_signalled();
    }
    ::kill(-pid_, SIGKILL);
    return reap();
  }

  // Kills the group now and returns the wait status.
  int kill() {
    ::kill(-pid_, SIGKILL);
    return reap();
  }

 private:
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  pid_t pid_;
};

// In the forked child: runs `body`, writes its outcome to `answer_fd` and
// leaves without unwinding. The child dies with simhost (also when simhost
// is killed outright) and takes the default action of every signal again.
[[noreturn]] void run_check_child(const CheckBody& body, pid_t parent, int answer_fd) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  restore_signal_actions();
  std::string message;
  try {
    const Outcome o = body();
    message = (o.pass ? "P" : "F") + o.detail;
  } catch (const std::exception& e) {
    message = std::string("Fthrew ") + e.what();
  } catch (...) {
    message = "Fthrew an unknown exception";
  }
  const char* p = message.data();
  std::size_t left = message.size();
  while (left > 0) {
    const ssize_t n = ::write(answer_fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(answer_fd);
  message = std::string();  // release before leaving without unwinding
  ::_exit(0);
}

// Reads the child's answer from `fd` until it closes it. False when the time
// limit passes first; a signal ends the wait by throwing Interrupted.
bool read_answer(int fd, std::string& answer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCheckTimeoutSeconds);
  const int wake = signal_wake_fd();
  char buffer[512];
  for (;;) {
    throw_if_signalled();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return true;
    }
  }
}

// Runs `body` in a forked child and returns its outcome; a child that dies by
// a signal, exits without an answer or runs past the time limit fails.
Outcome run_isolated(const CheckBody& body) {
  throw_if_signalled();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("cannot create a pipe for the check");
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail("cannot start a process for the check");
  }
  if (pid == 0) {
    ::close(fds[0]);
    run_check_child(body, parent, fds[1]);
  }
  ::close(fds[1]);
  CheckProcess process(pid);
  std::string answer;
  bool finished = false;
  try {
    finished = read_answer(fds[0], answer);
  } catch (...) {
    ::close(fds[0]);
    throw;
  }
  ::close(fds[0]);
  if (!finished) {
    process.kill();
    return fail("did not finish within " + std::to_string(kCheckTimeoutSeconds) + " s");
  }
  const int status = process.end();
  if (WIFSIGNALED(status)) return fail(std::string("crashed: ") + strsignal(WTERMSIG(status)));
  if (answer.empty()) return fail("ended without an answer");
  return {answer[0] == 'P', answer.substr(1)};
}

// PASS/FAIL/SKIP lines in two sections: the host interface, which decides
// the result, and this model's own extras, reported for information (their
// misses are NOTE lines and do not fail the plug-in).
class Report {
 public:
  void section(const char* title) { print_stdout("\n" + std::string(title) + "\n"); }
  void line(const char* verdict, const std::string& name, const std::string& detail) {
    std::string text = std::string(verdict) + "  " + name;
    if (!detail.empty()) {
      if (text.size() < kDetailColumn) text.resize(kDetailColumn, ' ');
      text += " " + detail;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    print_stdout(text + "\n");
  }
  void add(const std::string& name, const Outcome& o) {
    line(o.pass ? "PASS" : "FAIL", name, o.detail);
    ++(o.pass ? passed_ : failed_);
  }
  void skip(const std::string& name, const std::string& why) { skip_counted(skipped_, name, why); }
  // An informational result: PASS, or NOTE instead of FAIL.
  void note(const std::string& name, const Outcome& o) {
    line(o.pass ? "PASS" : "NOTE", name, o.detail);
    ++(o.pass ? extras_passed_ : extras_noted_);
  }
  // A skipped extra counts as noted.
  void note_skip(const std::string& name, const std::string& why) { skip_counted(extras_noted_, name, why); }
  int failed() const { return failed_; }
  int skipped() const { return skipped_; }
  std::string counts() const {
    return "host interface: " + std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed, " +
           std::to_string(skipped_) + " skipped; this model's extras: " + std::to_string(extras_passed_) +
           " passed, " + std::to_string(extras_noted_) + " noted";
  }

 private:
  void skip_counted(int& counter, const std::string& name, const std::string& why) {
    line("SKIP", name, why);
    ++counter;
  }

  static constexpr std::size_t kDetailColumn = 58;  // verdict, two spaces, a name of up to 52
  int passed_ = 0;
  int failed_ = 0;
  int skipped_ = 0;
  int extras_passed_ = 0;
  int extras_noted_ = 0;
};

// The model's exported state variables, one pointer each, named as exported.
struct ModelState {
#define SIMHOST_STATE_MEMBER_(type, name) type* name = nullptr;
  IRMODEL_MODEL_STATE(SIMHOST_STATE_MEMBER_)
#undef SIMHOST_STATE_MEMBER_
};

template <std::size_t N>
std::vector<std::string> missing_of(const Plugin& plugin, const char* const (&names)[N]) {
  std::vector<std::string> missing;
  for (const char* name : names) {
    if (plugin.symbol(name) == nullptr) missing.push_back(name);
  }
  return missing;
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

InitParam make_param(int32_t id, const char* dir) {
  InitParam p;
  p.id = id;
  p.dir = const_cast<char*>(dir);
  return p;
}

std::vector<float> constant_frame(float volts) { return std::vector<float>(kFrameSamples, volts); }

// Samples 0, 3, 6, ... hot (5 V, limited to 3.3 V), the rest at 0 V.
bool is_hot_sample(std::size_t i) { return i % 3 == 0; }

std::vector<float> hot_cold_frame() {
  std::vector<float> f(kFrameSamples, 0.0f);
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    if (is_hot_sample(i)) f[i] = 5.0f;
  }
  return f;
}

// One step of the frame operations; returns the grey frame.
std::vector<unsigned char> step_frame(const Hooks& h, std::vector<float>& volts) {
  std::vector<unsigned char> grey(kGreyFrameBytes, 0xA5);
  h.inputValues(volts.data(), static_cast<int32_t>(kInputFrameBytes));
  h.run();
  h.outputPicture(reinterpret_cast<char*>(grey.data()), static_cast<int32_t>(kGreyFrameBytes));
  return grey;
}

std::string first_mismatch(const std::vector<unsigned char>& grey, const std::function<int(std::size_t)>& want) {
  for (std::size_t i = 0; i < grey.size(); ++i) {
    if (grey[i] != want(i)) {
      return "byte " + grouped(i) + " is " + std::to_string(grey[i]) + ", expected " + std::to_string(want(i));
    }
  }
  return "";
}

Msg1553 sample_1553(uint16_t seed) {
  Msg1553 m;
  m.commond.word = static_cast<uint16_t>(0x0820u + seed);
  for (int i = 0; i < 32; ++i) m.data[i] = static_cast<uint16_t>(seed * 977u + static_cast<unsigned>(i));
  return m;
}

MsgCAN sample_can(uint32_t seed) {
  MsgCAN m;
  m.id = 0x100u + seed;
  for (int i = 0; i < 8; ++i) m.data[i] = static_cast<uint8_t>(seed * 31u + static_cast<unsigned>(i));
  return m;
}

MsgCom sample_com(uint32_t channel, std::size_t length) {
  MsgCom m;
  m.channel = channel;
  for (std::size_t i = 0; i < length; ++i) m.data.push_back(static_cast<uint8_t>(i * 7 + channel));
  return m;
}

// Appends with `hook` to a list of `start` records and checks the effect: one
// more record, the old ones unchanged, the plug-in's stride the host's.
template <class T, class Hook>
Outcome check_append(Hook* hook, std::vector<T> list, int calls) {
  for (int c = 0; c < calls; ++c) {
    const std::vector<T> before = list;
    hook(list);
    if (list.size() != before.size() + 1) {
      const std::size_t added = list.size() > before.size() ? list.size() - before.size() : 0;
      return fail(list.size() < before.size()
                      ? "removed records: a list of " + counted(before.size(), "record", "records") + " holds " +
                            grouped(list.size()) + " after the call"
                      : "appended " + counted(added, "record", "records") + ", not 1, to a list of " +
                            counted(before.size(), "record", "records"));
    }
    if (storage_bytes(list) != list.size() * sizeof(T)) {
      return fail("the plug-in's record stride differs: " + counted(storage_bytes(list), "byte", "bytes") + " for " +
                  counted(list.size(), "record", "records") + " of " + grouped(sizeof(T)));
    }
    if (!is_prefix(before, list)) return fail("records already in the list changed");
  }
  return pass(counted(list.size(), "record", "records") + ", stride " + grouped(sizeof(T)) + " bytes");
}

template <class T, class Hook>
Outcome check_receive(Hook* hook, const std::vector<T>& list) {
  const std::vector<T> before = list;
  hook(list);
  hook(std::vector<T>());
  if (!same_records(before, list)) return fail("the host's list changed");
  return pass(counted(list.size(), "record", "records") + " and an empty list, host's list unchanged");
}

// What the checks work on: the bound hooks and, when the plug-in exports
// them, this model's state variables.
struct Subject {
  Hooks h;
  ModelState st;
};

// ---- The checks, each run in a process of its own ------------------------------------

// Life cycle, in the orders the model allows.

Outcome terminate_before_init(const Subject& s) {
  if (!s.h.terminate_01()) return fail("returned false");
  if (!s.h.terminate_01()) return fail("second call returned false");
  return pass("returns true, twice");
}

Outcome init_then_terminate_twice(const Subject& s) {
  if (!s.h.init(make_param(1, "."))) return fail("init returned false");
  if (!s.h.terminate_01()) return fail("terminate_01 returned false");
  if (!s.h.terminate_01()) return fail("second terminate_01 returned false");
  return pass();
}

Outcome init_terminate_twice_over(const Subject& s) {
  if (!s.h.init(make_param(1, "."))) return fail("first init returned false");
  if (!s.h.terminate_01()) return fail("terminate_01 returned false");
  if (!s.h.init(make_param(2, "."))) return fail("second init returned false");
  if (!s.h.terminate_01()) return fail("last terminate_01 returned false");
  return pass();
}

Outcome init_without_dir(const Subject& s) {
  if (!s.h.init(make_param(-1, nullptr))) return fail("init returned false");
  s.h.terminate_01();
  return pass();
}

Outcome state_through_life_cycle(const Subject& s) {
  const ModelState& st = s.st;
  if (st.g_inputPicture->pPicture || *st.g_pConvertData || *st.g_pY16Data || st.g_outputPicture->pPicture ||
      *st.g_bInit) {
    return fail("state not empty at load");
  }
  if (!s.h.init(make_param(0, "."))) return fail("init returned false");
  if (!st.g_inputPicture->pPicture || !*st.g_pConvertData || !*st.g_pY16Data || !st.g_outputPicture->pPicture) {
    return fail("a buffer is missing after init");
  }
  if (!*st.g_bInit || st.g_inputPicture->nSize != 0 || st.g_outputPicture->nSize != 0) {
    return fail("g_bInit false or a count not 0 after init");
  }
  s.h.terminate_01();
  if (st.g_inputPicture->pPicture || *st.g_pConvertData || *st.g_pY16Data || st.g_outputPicture->pPicture) {
    return fail("a buffer is still held after terminate_01");
  }
  if (!*st.g_bInit || st.g_inputPicture->nSize != 0 || st.g_outputPicture->nSize != 0) {
    return fail("g_bInit cleared or a count not 0 after terminate_01");
  }
  return pass("buffers held after init, released after terminate_01");
}

// The frame step on known frames.

Outcome output_before_first_run(const Subject& s) {
  if (!s.h.init(make_param(0, "."))) return fail("init returned false");
  std::vector<unsigned char> grey(kGreyFrameBytes + 64, 0xA5);
  s.h.outputPicture(reinterpret_cast<char*>(grey.data()), 0);
  s.h.terminate_01();
  for (std::size_t i = 0; i < kGreyFrameBytes; ++i) {
    if (grey[i] != 0) return fail("byte " + grouped(i) + " is not 0");
  }
  for (std::size_t i = kGreyFrameBytes; i < grey.size(); ++i) {
    if (grey[i] != 0xA5) return fail("wrote past 81,920 bytes");
  }
  return pass("81,920 zero bytes, none beyond");
}

Outcome step_on_zero_volts(const Subject& s) {
  if (!s.h.init(make_param(0, "."))) return fail("init returned false");
  std::vector<float> volts = constant_frame(0.0f);
  const std::vector<unsigned char> grey = step_frame(s.h, volts);
  s.h.terminate_01();
  const std::string bad = first_mismatch(grey, [](std::size_t) { return 128; });
  return bad.empty() ? pass("one code everywhere: the middle grey") : fail(bad);
}

Outcome step_on_hot_and_cold(const Subject& s) {
  if (!s.h.init(make_param(0, "."))) return fail("init returned false");
  std::vector<float> volts = hot_cold_frame();
  const std::vector<unsigned char> first = step_frame(s.h, volts);
  const std::vector<unsigned char> again = step_frame(s.h, volts);
  s.h.terminate_01();
  const std::string bad = first_mismatch(first, [](std::size_t i) { return is_hot_sample(i) ? 255 : 0; });
  if (!bad.empty()) return fail(bad);
  if (first != again) return fail("a second step on the same frame differs");
  return pass("every third sample hot, in sample order; repeatable");
}

// The bus and auxiliary hooks, before any init (they use no model state).

Outcome input_1553_keeps_list(const Subject& s) {
  return check_receive(s.h.inputBus1553, std::vector<Msg1553>{sample_1553(1), sample_1553(2), sample_1553(3)});
}

Outcome input_can_keeps_list(const Subject& s) {
  return check_receive(s.h.inputBusCAN, std::vector<MsgCAN>{sample_can(1), sample_can(2), sample_can(3)});
}

Outcome input_com_keeps_list(const Subject& s) {
  std::vector<MsgCom> list;
  list.push_back(sample_com(1, 0));
  list.push_back(sample_com(2, 3));
  list.push_back(sample_com(3, 1000));
  return check_receive(s.h.inputCom, list);
}

Outcome output_1553_appends(const Subject& s) {
  return check_append(s.h.outputBus1553, std::vector<Msg1553>{sample_1553(4), sample_1553(5)}, 2);
}

Outcome output_can_appends(const Subject& s) { return check_append(s.h.outputBusCAN, std::vector<MsgCAN>(), 2); }

Outcome output_com_appends_empty(const Subject& s) {
  std::vector<MsgCom> list;
  list.push_back(sample_com(7, 5));
  Outcome o = check_append(s.h.outputBusCom, list, 1);
  if (!o.pass) return o;
  list.clear();
  s.h.outputBusCom(list);
  if (list.size() != 1 || !list[0].data.empty()) return fail("appended record holds bytes");
  return o;
}

Outcome picture_and_values_inert(const Subject& s) {
  unsigned char buffer[256];
  for (int i = 0; i < 256; ++i) buffer[i] = static_cast<unsigned char>(i);
  s.h.inputPicture(nullptr, -1);
  s.h.inputPicture(reinterpret_cast<char*>(buffer), 256);
  s.h.outputValues(nullptr, -1);
  s.h.outputValues(buffer, 256);
  for (int i = 0; i < 256; ++i) {
    if (buffer[i] != i) return fail("the host's buffer changed");
  }
  return pass("null and negative counts included");
}

Outcome bus_after_terminate(const Subject& s) {
  s.h.init(make_param(0, "."));
  s.h.terminate_01();
  std::vector<MsgCAN> can;
  s.h.outputBusCAN(can);
  s.h.inputBusCAN(can);
  std::vector<MsgCom> com;
  s.h.outputBusCom(com);
  s.h.inputCom(com);
  return can.size() == 1 && com.size() == 1 ? pass() : fail("lists did not grow by one");
}

struct CheckEntry {
  const char* name;
  bool needs_state;  // one of this model's extras: needs its state variables
  Outcome (*body)(const Subject&);
};

// In report order; those that need the model's state go to the extras.
const CheckEntry kChecks[] = {
    {"terminate_01 before any init", false, terminate_before_init},
    {"init, terminate_01, terminate_01", false, init_then_terminate_twice},
    {"init, terminate_01, init, terminate_01", false, init_terminate_twice_over},
    {"init with id -1 and a null dir", false, init_without_dir},
    {"model state through init and terminate_01", true, state_through_life_cycle},
    {"outputPicture before the first run gives zeros", false, output_before_first_run},
    {"step on a 0 V frame gives grey 128", false, step_on_zero_volts},
    {"step on a hot/cold frame gives 255/0", false, step_on_hot_and_cold},
    {"inputBus1553 leaves the host's list", false, input_1553_keeps_list},
    {"inputBusCAN leaves the host's list", false, input_can_keeps_list},
    {"inputCom leaves the host's list", false, input_com_keeps_list},
    {"outputBus1553 appends one record (stride 66)", false, output_1553_appends},
    {"outputBusCAN appends one record (stride 12)", false, output_can_appends},
    {"outputBusCom appends one empty record (stride 28)", false, output_com_appends_empty},
    {"inputPicture and outputValues have no effect", false, picture_and_values_inert},
    {"bus hooks after terminate_01", false, bus_after_terminate},
};

}  // namespace

int check_command(const std::string& plugin_path) {
  // A signal ends the check and the process of the check that is running.
  SignalGuard signal_guard;
  Report report;
  std::unique_ptr<Plugin> loaded;
  std::string load_error;
  try {
    loaded = std::make_unique<Plugin>(plugin_path);
  } catch (const HostError& e) {
    load_error = e.what();
  }
  print_stdout("simhost check: " + (loaded ? loaded->path() : plugin_path) + "\n");
  report.section("host interface (required)");
  report.add("load with dlopen (RTLD_NOW | RTLD_LOCAL)", loaded ? pass() : fail(load_error));
  if (!loaded) {
    print_stdout("\nresult: FAIL (the plug-in does not load)\n");
    return 1;
  }
  const Plugin& plugin = *loaded;

  const std::vector<std::string> missing_hooks = missing_of(plugin, kIrModelHookNames);
  for (const char* name : kIrModelHookNames) {
    const bool present = plugin.symbol(name) != nullptr;
    report.add(std::string("export ") + name, present ? pass() : fail("missing"));
  }
  const std::vector<std::string> missing_state = missing_of(plugin, kIrModelStateNames);
  const std::vector<std::string> missing_routines = missing_of(plugin, kIrModelRoutineNames);

  const bool have_hooks = missing_hooks.empty();
  Subject subject;
  if (have_hooks) subject.h = plugin.bind_hooks();
  if (missing_state.empty()) {
#define SIMHOST_STATE_BIND_(type, name) subject.st.name = static_cast<type*>(plugin.symbol(#name));
    IRMODEL_MODEL_STATE(SIMHOST_STATE_BIND_)
#undef SIMHOST_STATE_BIND_
  }
  const auto isolated = [&](const CheckEntry& check) { return run_isolated([&] { return check.body(subject); }); };

  for (const CheckEntry& check : kChecks) {
    if (check.needs_state) continue;
    if (have_hooks) {
      report.add(check.name, isolated(check));
    } else {
      report.skip(check.name, "hooks missing");
    }
  }

  // What this model exports beyond the interface; any plug-in may lack it.
  report.section("this model's extras (informational)");
  report.note("export model state (g_inputPicture ... g_bInit)",
              missing_state.empty() ? pass() : fail("missing " + join(missing_state)));
  report.note("export conversion routines",
              missing_routines.empty() ? pass() : fail("missing " + join(missing_routines)));
  for (const CheckEntry& check : kChecks) {
    if (!check.needs_state) continue;
    if (!have_hooks) {
      report.note_skip(check.name, "hooks missing");
    } else if (!missing_state.empty()) {
      report.note_skip(check.name, "model state not exported");
    } else {
      report.note(check.name, isolated(check));
    }
  }

  const bool ok = report.failed() == 0 && report.skipped() == 0;
  print_stdout(std::string("\nresult: ") + (ok ? "PASS" : "FAIL") + " (" + report.counts() + ")\n");
  return ok ? 0 : 1;
}

}  // namespace simhost
