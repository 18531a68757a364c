// What the end-to-end tests of simhost share: simhost started as a user starts
// it (standard input, output and error as each test sets them up), a work
// directory per test, and the hand-worked frames the runs are checked
// against.
#pragma once

#include <gtest/gtest.h>

#include "core/kernels.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <grp.h>
#include <fcntl.h>
#include <png.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simhost_test {

inline constexpr std::size_t kSamples = 81920;
inline constexpr std::size_t kFrameBytes = kSamples * 4;

struct Result {
  int status = -1;  // exit status; -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void spill(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

inline void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& n : list_dir(path)) remove_tree(path + "/" + n);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// How to start simhost: standard input from a file of `input` (empty:
// /dev/null) or from `stdin_fd`; standard output to a file that the result
// carries, to `stdout_path`, or closed; an optional file size limit (with
// SIGXFSZ ignored, as a full disk reports itself through write errors).
struct Launch {
  std::string input;
  int stdin_fd = -1;
  int stdout_fd = -1;  // standard output on this descriptor (e.g. a pipe) instead
  std::string cwd;     // working directory; empty: the test's own
  std::string stdout_path;
  bool close_stdout = false;
  long file_size_limit = -1;
  std::vector<std::string> env;  // "NAME=value" added to the environment
  uid_t uid = 0;                 // when not 0 (and the test runs as root): run as this user and group
  bool ignore_sigpipe = false;   // start with SIGPIPE ignored, as under some shells and services
  bool stderr_to_stdout = false; // standard error on standard output's descriptor (2>&1)
  bool pid_namespace = false;    // in a process ID namespace of its own (as root; exit 124 when not possible)
};

class SimhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests carry slashes
    dir_ = std::string(TEST_WORK_DIR) + "/" + name;
    remove_tree(dir_);
    ::mkdir(TEST_WORK_DIR, 0777);
    ASSERT_EQ(0, ::mkdir(dir_.c_str(), 0777)) << dir_;
  }
  void TearDown() override {
    if (!HasFailure()) remove_tree(dir_);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // `text` with every "@" replaced by the test directory.
  std::string expand(std::string text) const {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir_.size())) {
      text.replace(at, 1, dir_);
    }
    return text;
  }

  // Starts simhost with `args` and returns its process id.
  pid_t start(const std::vector<std::string>& args, const Launch& how = Launch()) {
    const std::string in = how.input.empty() ? "/dev/null" : path("stdin.bin");
    if (!how.input.empty()) spill(in, how.input);
    const std::string out = how.stdout_path.empty() ? path("stdout.txt") : how.stdout_path;
    const std::string err = path("stderr.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fi = how.stdin_fd >= 0 ? how.stdin_fd : ::open(in.c_str(), O_RDONLY);
      const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fi, 0);
      if (how.close_stdout) {
        ::close(1);
      } else if (how.stdout_fd >= 0) {
        ::dup2(how.stdout_fd, 1);
      } else {
        const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fo, 1);
      }
      ::dup2(how.stderr_to_stdout ? 1 : fe, 2);
      if (how.file_size_limit >= 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {static_cast<rlim_t>(how.file_size_limit), static_cast<rlim_t>(how.file_size_limit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) ::_exit(126);
      for (const std::string& variable : how.env) ::putenv(const_cast<char*>(variable.c_str()));
      if (how.ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
      if (how.uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(how.uid) != 0 || ::setuid(how.uid) != 0)) {
        ::_exit(125);
      }
      if (how.pid_namespace) {
        // simhost runs as the first process of the new namespace; this one
        // passes on its status.
        if (::unshare(CLONE_NEWPID) != 0) ::_exit(124);
        const pid_t inner = ::fork();
        if (inner > 0) {
          int status = 0;
          ::waitpid(inner, &status, 0);
          ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(SIMHOST_EXE));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(SIMHOST_EXE, argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Waits for simhost (at most `timeout_s` seconds, then kills it) and
  // collects its status and output.
  Result finish(pid_t pid, const Launch& how = Launch(), int timeout_s = 120) {
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 5) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (waited_ms >= timeout_s * 1000) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "simhost did not end within " << timeout_s << " s";
        break;
      }
      ::usleep(5000);
    }
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const std::string out = path("stdout.txt"), err = path("stderr.txt");
    if (how.stdout_path.empty() && !how.close_stdout && how.stdout_fd < 0) r.out = slurp(out);
    r.err = slurp(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    if (!how.input.empty()) ::unlink(path("stdin.bin").c_str());
    return r;
  }

  // Runs simhost with `args`; standard input from `input` (empty: /dev/null).
  Result simhost(const std::vector<std::string>& args, const std::string& input = "") {
    Launch how;
    how.input = input;
    return finish(start(args, how), how);
  }

  Result simhost(const std::vector<std::string>& args, const Launch& how) { return finish(start(args, how), how); }

  std::string dir_;
};

// True when the pieces of `pattern` between ".*" occur in `text` in order.
inline bool contains_in_order(const std::string& text, const std::string& pattern) {
  std::size_t at = 0, from = 0;
  for (;;) {
    const std::size_t end = pattern.find(".*", from);
    const std::string piece = pattern.substr(from, end == std::string::npos ? std::string::npos : end - from);
    at = text.find(piece, at);
    if (at == std::string::npos) return false;
    at += piece.size();
    if (end == std::string::npos) return true;
    from = end + 2;
  }
}

struct Png {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

// Decodes an 8-bit grey PNG; fails the test when it is anything else.
inline Png read_png(const std::string& file) {
  Png p;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << file;
  if (PNG_IMAGE_FAILED(image)) return p;
  EXPECT_EQ(static_cast<png_uint_32>(PNG_FORMAT_GRAY), image.format) << file << ": not 8-bit grey";
  image.format = PNG_FORMAT_GRAY;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.pixels.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) << file;
  return p;
}

inline std::string float_bytes(const std::vector<float>& volts) {
  std::string s(volts.size() * 4, '\0');
  std::memcpy(&s[0], volts.data(), s.size());
  return s;
}

// Three hand-worked frames: 0 V everywhere (one AD code: grey 128), every
// third sample at 5 V over 0 V (the hot code and code 0 make the two ends of
// the stretch: 255 and 0), and 2 V everywhere (one code again: 128).
inline std::string three_frames() {
  std::vector<float> zero(kSamples, 0.0f), hot(kSamples, 0.0f), two(kSamples, 2.0f);
  for (std::size_t i = 0; i < kSamples; i += 3) hot[i] = 5.0f;
  return float_bytes(zero) + float_bytes(hot) + float_bytes(two);
}

inline int expected_grey(std::size_t frame, std::size_t i) {
  if (frame == 1) return i % 3 == 0 ? 255 : 0;
  return 128;
}

// The test plug-in with one fault, `fault` (faulty_plugin.cpp).
inline std::string faulty_plugin(const std::string& fault) {
  return std::string(FAULTY_PLUGIN_DIR) + "/libsimhost_faulty_" + fault + ".so";
}

// Waits until `dir` holds a name containing `piece` (true) or `ms` pass.
inline bool wait_for_entry(const std::string& dir, const std::string& piece, int ms) {
  for (int waited = 0;; waited += 5) {
    for (const std::string& n : list_dir(dir)) {
      if (n.find(piece) != std::string::npos) return true;
    }
    if (waited >= ms) return false;
    ::usleep(5000);
  }
}

// The start of a frame as simhost writes them (a 320 x 256 8-bit grey PNG):
// what a run takes for one of its earlier frames.
inline std::string earlier_frame_png() {
  const unsigned char head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0,    0,   1,   64,  0,    0,    1,    0,    8, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(head), sizeof head) + "an earlier frame";
}

// The ASAN_OPTIONS the tests run with, with the AddressSanitizer's own SIGSEGV
// handler and its leak check at exit off: a crash or an exit a test plug-in
// makes on purpose then ends its process as it does in any build, reported by
// simhost alone (an exit from inside a hook skips the destructors of the
// frames below it, which the leak check would report as leaks).
inline std::string sanitizer_options_leaving_crashes() {
  const char* given = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (given != nullptr ? std::string(given) + ":" : "") +
         "handle_segv=0:detect_leaks=0";
}

// The environment that loads the file call shim (file_call_shim.cpp) into
// simhost, with `settings` ("NAME=value") for it; a sanitized simhost lets
// the shim come before its runtime.
inline std::vector<std::string> shim_environment(std::vector<std::string> settings) {
  const char* given = std::getenv("ASAN_OPTIONS");
  settings.push_back(std::string("LD_PRELOAD=") + FILE_CALL_SHIM);
  settings.push_back(std::string("ASAN_OPTIONS=") + (given != nullptr ? std::string(given) + ":" : "") +
                     "verify_asan_link_order=0");
  return settings;
}

// The process IDs of the children of process `pid`.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

}  // namespace simhost_test
