// simhost end to end: the executable run as a user runs it, its files decoded
// and checked against hand-worked frames, every failure with its status, its
// one-line message and nothing left behind.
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

namespace {

constexpr std::size_t kSamples = 81920;
constexpr std::size_t kFrameBytes = kSamples * 4;

struct Result {
  int status = -1;  // exit status; -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> list_dir(const std::string& dir) {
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

void remove_tree(const std::string& path) {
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
bool contains_in_order(const std::string& text, const std::string& pattern) {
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
Png read_png(const std::string& file) {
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

std::string float_bytes(const std::vector<float>& volts) {
  std::string s(volts.size() * 4, '\0');
  std::memcpy(&s[0], volts.data(), s.size());
  return s;
}

// Three hand-worked frames: 0 V everywhere (one AD code: grey 128), every
// third sample at 5 V over 0 V (the hot code and code 0 make the two ends of
// the stretch: 255 and 0), and 2 V everywhere (one code again: 128).
std::string three_frames() {
  std::vector<float> zero(kSamples, 0.0f), hot(kSamples, 0.0f), two(kSamples, 2.0f);
  for (std::size_t i = 0; i < kSamples; i += 3) hot[i] = 5.0f;
  return float_bytes(zero) + float_bytes(hot) + float_bytes(two);
}

int expected_grey(std::size_t frame, std::size_t i) {
  if (frame == 1) return i % 3 == 0 ? 255 : 0;
  return 128;
}

TEST_F(SimhostTest, SceneRunWritesDecodablePngsAndAContactSheet) {
  const Result r = simhost({"run", "--frames", "6", "--seed", "7", "--out", path("frames"), "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_NE(std::string::npos, r.out.find("6 frames from scene sky, seed 7")) << r.out;
  EXPECT_TRUE(contains_in_order(r.out, "step time    median .* us, p99 .* us")) << r.out;
  EXPECT_TRUE(contains_in_order(r.out, "steps/s      .* in the hooks")) << r.out;
  EXPECT_TRUE(contains_in_order(r.out, "bus records  .* handed in, 18 collected")) << r.out;
  const std::vector<std::string> want = {"contact_sheet.png", "frame_000000.png", "frame_000001.png", "frame_000002.png",
                                         "frame_000003.png", "frame_000004.png", "frame_000005.png"};
  EXPECT_EQ(want, list_dir(path("frames")));
  std::vector<unsigned char> previous;
  for (int i = 0; i < 6; ++i) {
    const Png p = read_png(path("frames/frame_00000" + std::to_string(i) + ".png"));
    EXPECT_EQ(320, p.width);
    EXPECT_EQ(256, p.height);
    // A scene after the percentile stretch spans the grey range.
    const auto [lo, hi] = std::minmax_element(p.pixels.begin(), p.pixels.end());
    EXPECT_EQ(0, *lo);
    EXPECT_EQ(255, *hi);
    EXPECT_NE(previous, p.pixels) << "frames change from step to step";
    previous = p.pixels;
  }
  const Png sheet = read_png(path("frames/contact_sheet.png"));
  EXPECT_EQ(4 * 320 + 5 * 4, sheet.width);   // six frames: two rows of four cells
  EXPECT_EQ(2 * 256 + 3 * 4, sheet.height);
  // The first cell is frame 0.
  const Png first = read_png(path("frames/frame_000000.png"));
  for (int y = 0; y < 256; y += 51) {
    EXPECT_EQ(0, std::memcmp(&sheet.pixels[static_cast<std::size_t>((4 + y) * sheet.width + 4)],
                             &first.pixels[static_cast<std::size_t>(y * 320)], 320));
  }
}

TEST_F(SimhostTest, EveryKeepsEveryKthFrameAndSeedMakesRunsRepeatable) {
  ASSERT_EQ(0, simhost({"run", "--scene", "bars", "--frames", "7", "--every", "3", "--out", path("d"), "--raw",
                        path("a.raw"), "--seed", "3", "--quiet"})
                   .status);
  EXPECT_EQ((std::vector<std::string>{"contact_sheet.png", "frame_000000.png", "frame_000003.png", "frame_000006.png"}),
            list_dir(path("d")));
  ASSERT_EQ(0, simhost({"run", "--scene", "bars", "--frames", "7", "--raw", path("b.raw"), "--seed", "3"}).status);
  ASSERT_EQ(0, simhost({"run", "--scene", "bars", "--frames", "7", "--raw", path("c.raw"), "--seed", "4"}).status);
  const std::string a = slurp(path("a.raw")), b = slurp(path("b.raw")), c = slurp(path("c.raw"));
  EXPECT_EQ(7 * kSamples, a.size());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // The PNG of frame 3 holds the raw stream's frame 3.
  const Png p = read_png(path("d/frame_000003.png"));
  EXPECT_EQ(0, std::memcmp(p.pixels.data(), a.data() + 3 * kSamples, kSamples));
}

TEST_F(SimhostTest, RawInputFileGivesTheHandWorkedFrames) {
  spill(path("in.raw"), three_frames());
  const Result r = simhost({"run", "--input", path("in.raw"), "--out", path("d"), "--raw", path("grey.raw")});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("3 frames from " + path("in.raw"))) << r.out;
  const std::string grey = slurp(path("grey.raw"));
  ASSERT_EQ(3 * kSamples, grey.size());
  for (std::size_t f = 0; f < 3; ++f) {
    const Png p = read_png(path("d/frame_00000" + std::to_string(f) + ".png"));
    ASSERT_EQ(kSamples, p.pixels.size());
    for (std::size_t i = 0; i < kSamples; ++i) {
      ASSERT_EQ(expected_grey(f, i), p.pixels[i]) << "frame " << f << " byte " << i;
      ASSERT_EQ(expected_grey(f, i), static_cast<unsigned char>(grey[f * kSamples + i]));
    }
  }
  // --frames limits the frames taken from the input.
  ASSERT_EQ(0, simhost({"run", "--input", path("in.raw"), "--frames", "2", "--raw", path("two.raw")}).status);
  EXPECT_EQ(grey.substr(0, 2 * kSamples), slurp(path("two.raw")));
}

TEST_F(SimhostTest, StandardInputGivesTheSameFrames) {
  const Result r = simhost({"run", "--input", "-", "--raw", path("grey.raw"), "--quiet"}, three_frames());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("3 frames from standard input")) << r.out;
  const std::string grey = slurp(path("grey.raw"));
  ASSERT_EQ(3 * kSamples, grey.size());
  for (std::size_t i = 0; i < kSamples; ++i) ASSERT_EQ(expected_grey(1, i), static_cast<unsigned char>(grey[kSamples + i]));
}

// Every failure: status, one line on stderr, and no output left behind. The
// status is 2 for all that is refused before the first hook call (the
// command line, the plug-in, the input, the outputs), 1 for a run that
// started and failed.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // "@" is replaced by the test directory
  int input;                      // 0: none; 1: a frame and a half on standard input
  int status;
  const char* message;            // pieces of the stderr line, ".*" between them
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SimhostFailure : public SimhostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SimhostFailure, OneLineNonZeroStatusNothingWritten) {
  const FailureCase& c = GetParam();
  spill(path("odd.raw"), std::string(1000, '\x01'));
  spill(path("empty.raw"), "");
  spill(path("plain.txt"), "not a directory");
  spill(path("fake.so"), "not a shared object");
  spill(path("frame-and-a-byte.raw"), std::string(kFrameBytes + 1, '\0'));
  ASSERT_EQ(0, ::symlink("odd.raw", path("link-to-odd.raw").c_str()));
  ASSERT_EQ(0, ::symlink("kept/frame_000001.png", path("link-to-frame").c_str()));
  ::mkdir(path("kept").c_str(), 0777);
  spill(path("kept/keep.txt"), "keep me");
  const std::vector<std::string> before = list_dir(dir_);

  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(expand(a));
  const std::string input = c.input == 1 ? std::string(kFrameBytes + kFrameBytes / 2, '\0') : "";
  const Result r = simhost(args, input);

  EXPECT_EQ(c.status, r.status) << r.err;
  EXPECT_EQ("", r.out);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "exactly one line: " << r.err;
  EXPECT_EQ(0u, r.err.rfind("simhost: error: ", 0)) << r.err;
  EXPECT_TRUE(contains_in_order(r.err, c.message)) << r.err;
  EXPECT_EQ(before, list_dir(dir_)) << "nothing created or removed in the test directory";
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, list_dir(path("kept")));
  EXPECT_EQ(std::string(1000, '\x01'), slurp(path("odd.raw"))) << "the input is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SimhostFailure,
    ::testing::Values(
        FailureCase{"NoCommand", {}, 0, 2, "missing command"},
        FailureCase{"ArgumentBeforeAnOption", {"run", "extra", "-q"}, 0, 2, "unexpected argument 'extra'"},
        FailureCase{"UnknownCommand", {"frob"}, 0, 2, "unknown command 'frob'"},
        FailureCase{"BadFlag", {"run", "--bogus", "--out", "@/d"}, 0, 2, "unknown option '--bogus'"},
        FailureCase{"BadNumber", {"run", "--frames", "ten", "--out", "@/d"}, 0, 2, "--frames needs a whole number"},
        FailureCase{"ZeroFrames", {"run", "--frames", "0"}, 0, 2, "--frames must be at least 1"},
        FailureCase{"FlagWithoutValue", {"run", "--out"}, 0, 2, "--out needs a value"},
        FailureCase{"UnknownScene", {"run", "--scene", "moon", "--out", "@/d"}, 0, 2, "unknown scene 'moon'"},
        FailureCase{"SceneAndInput", {"run", "--scene", "sky", "--input", "@/odd.raw"}, 0, 2, "exclude each other"},
        FailureCase{"EveryWithoutOut", {"run", "--every", "2"}, 0, 2, "--every needs --out"},
        FailureCase{"MissingPlugin", {"run", "--plugin", "@/nowhere.so", "--out", "@/d"}, 0, 2,
                    "cannot load plug-in .*nowhere.so"},
        FailureCase{"UnloadablePlugin", {"run", "--plugin", "@/fake.so", "--out", "@/d"}, 0, 2,
                    "cannot load plug-in .*fake.so"},
        FailureCase{"MissingExports", {"run", "--plugin", PALVEX_LIBRARY_FILE, "--out", "@/d"}, 0, 2,
                    "lacks the exports init, inputValues, .*terminate_01"},
        FailureCase{"HookBreaksTheListContract", {"run", "--plugin", MISBEHAVING_PLUGIN, "--out", "@/d", "--quiet"}, 0,
                    1, "plug-in hook outputBusCAN appended 2 records, not 1, to a list of 1 record (step 0)"},
        FailureCase{"MissingInput", {"run", "--input", "@/nowhere.raw", "--out", "@/d"}, 0, 2, "cannot open input"},
        FailureCase{"InputIsDirectory", {"run", "--input", "@/kept", "--out", "@/d"}, 0, 2, "is a directory"},
        FailureCase{"InputOfWrongSize", {"run", "--input", "@/odd.raw", "--out", "@/d", "--raw", "@/g.raw"}, 0, 2,
                    "1,000 bytes, not a whole number of 327,680-byte frames (0 frames and 1,000 bytes over)\n"},
        FailureCase{"InputOfAFrameAndAByte", {"run", "--input", "@/frame-and-a-byte.raw", "--out", "@/d"}, 0, 2,
                    "327,681 bytes, not a whole number of 327,680-byte frames (1 frame and 1 byte over)\n"},
        FailureCase{"EmptyInput", {"run", "--input", "@/empty.raw", "--out", "@/d"}, 0, 2, "is empty"},
        // A file on standard input is measured before the run, as one named.
        FailureCase{"ShortLastFrame", {"run", "--input", "-", "--out", "@/d", "--raw", "@/g.raw", "--quiet"}, 1, 2,
                    "input standard input has 491,520 bytes, not a whole number of 327,680-byte frames (1 frame and "
                    "163,840 bytes over)\n"},
        FailureCase{"ShortLastFrameIntoExistingDir", {"run", "--input", "-", "--out", "@/kept", "--quiet"}, 1, 2,
                    "not a whole number"},
        FailureCase{"OutUnderAFile", {"run", "--frames", "2", "--out", "@/plain.txt/d"}, 0, 2,
                    "cannot create directory .*plain.txt/d"},
        FailureCase{"OutIsAFile", {"run", "--frames", "2", "--out", "@/plain.txt"}, 0, 2, "not a directory"},
        FailureCase{"RawUnwritable", {"run", "--frames", "2", "--out", "@/d", "--raw", "@/none/g.raw"}, 0, 2,
                    "cannot create .*none/g.raw"},
        FailureCase{"SheetUnwritable", {"run", "--frames", "2", "--out", "@/d", "--sheet", "@/none/s.png"}, 0, 2,
                    "cannot create .*none/s.png"},
        FailureCase{"FramesBeyondTheirType", {"run", "--frames", "18446744073709551616"}, 0, 2,
                    "--frames must be at most 18446744073709551615"},
        FailureCase{"SeedBeyondItsType", {"run", "--seed", "100000000000000000000000"}, 0, 2,
                    "--seed must be at most 18446744073709551615"},
        FailureCase{"RawIsTheInput", {"run", "--input", "@/odd.raw", "--raw", "@/odd.raw"}, 0, 2,
                    "--raw .*odd.raw is the --input file"},
        FailureCase{"RawIsTheInputThroughALink", {"run", "--input", "@/odd.raw", "--raw", "@/link-to-odd.raw"}, 0,
                    2, "is the --input file"},
        FailureCase{"SheetIsTheInput", {"run", "--input", "@/odd.raw", "--sheet", "@/odd.raw"}, 0, 2,
                    "contact sheet .*odd.raw is the --input file"},
        FailureCase{"RawIsTheSheet", {"run", "--frames", "2", "--raw", "@/s.png", "--sheet", "@/s.png"}, 0, 2,
                    "--raw and the contact sheet are the same file"},
        FailureCase{"RawIsTheDefaultSheet",
                    {"run", "--frames", "2", "--out", "@/kept", "--raw", "@/kept/contact_sheet.png"}, 0, 2,
                    "same file"},
        FailureCase{"RawIsADirectory", {"run", "--frames", "2", "--raw", "@/kept"}, 0, 2, "--raw .*kept is a directory"},
        FailureCase{"SheetIsADirectory", {"run", "--frames", "2", "--sheet", "@/kept"}, 0, 2,
                    "--sheet .*kept is a directory"},
        // The frame names and the lock file of --out belong to the run.
        FailureCase{"SheetIsOneOfTheFrames", {"run", "--frames", "3", "--out", "@/kept", "--sheet",
                    "@/kept/frame_000000.png"}, 0, 2, "--sheet .*kept/frame_000000.png is named as one of the run's frames"},
        FailureCase{"RawIsOneOfTheFrames", {"run", "--frames", "3", "--out", "@/kept", "--raw", "@/kept/frame_000002.png"},
                    0, 2, "--raw .*kept/frame_000002.png is named as one of the run's frames"},
        FailureCase{"RawIsAFrameOfANewOut", {"run", "--frames", "3", "--out", "@/new", "--raw", "@/new/frame_000001.png"},
                    0, 2, "is named as one of the run's frames in .*new"},
        FailureCase{"RawIsAFrameThroughALink", {"run", "--frames", "3", "--out", "@/kept", "--raw", "@/link-to-frame"},
                    0, 2, "--raw .*link-to-frame is named as one of the run's frames"},
        FailureCase{"RawIsTheLockFile", {"run", "--frames", "3", "--out", "@/kept", "--raw", "@/kept/.simhost.lock"}, 0,
                    2, "--raw .*kept/.simhost.lock is the lock file of the run in .*kept"},
        FailureCase{"SheetIsTheLockFile", {"run", "--frames", "3", "--out", "@/kept/", "--sheet",
                    "@/kept/./.simhost.lock"}, 0, 2, "is the lock file of the run"},
        // A stray word is no option.
        FailureCase{"StrayArgument", {"run", "--frames", "2", "extra"}, 0, 2, "unexpected argument 'extra'"},
        FailureCase{"StrayArgumentOfCheck", {"check", "extra"}, 0, 2, "unexpected argument 'extra'"},
        FailureCase{"CheckTimeoutOfZero", {"check", "--timeout", "0"}, 0, 2, "--timeout must be at least 1"},
        FailureCase{"CheckTimeoutBeyondADay", {"check", "--timeout", "86401"}, 0, 2, "--timeout must be at most 86400"},
        // A bare name that is no file here is looked up on the library path, and
        // the message says so.
        FailureCase{"PluginNowhere", {"run", "--plugin", "no-such-plugin.so", "--out", "@/d"}, 0, 2,
                    "cannot load plug-in no-such-plugin.so: no such file here, and the library path has none"},
        FailureCase{"PluginFromTheLibraryPath", {"run", "--plugin", "libz.so.1", "--out", "@/d"}, 0, 2,
                    "plug-in libz.so.1 (found on the library path: .*libz.so.1) lacks the exports init,"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(SimhostTest, CheckPassesOnTheModel) {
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

TEST_F(SimhostTest, CheckFailsCleanlyOnTheConversionLibrary) {
  const Result r = simhost({"check", "--plugin", PALVEX_LIBRARY_FILE});
  EXPECT_EQ(1, r.status) << "a clean failure, not a crash: " << r.err;
  EXPECT_NE(std::string::npos, r.out.find("PASS  load with dlopen")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("FAIL  export init ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("FAIL  export terminate_01 ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PASS  export conversion routines")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("SKIP  step on a 0 V frame gives grey 128")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("result: FAIL")) << r.out;
}

TEST_F(SimhostTest, CheckReportsACrashingOrMisbehavingPluginAndCarriesOn) {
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

// The test plug-in with one fault, `fault` (faulty_plugin.cpp).
std::string faulty_plugin(const std::string& fault) {
  return std::string(FAULTY_PLUGIN_DIR) + "/libsimhost_faulty_" + fault + ".so";
}

// Plug-ins that the simple checks let through: each fails exactly where its
// fault shows, and the checks its fault does not touch still pass.
struct FaultyPluginCase {
  const char* fault;
  const char* failure;  // the FAIL line, ".*" between its pieces
};

void PrintTo(const FaultyPluginCase& c, std::ostream* os) { *os << c.fault; }

class SimhostCheckFinds : public SimhostTest, public ::testing::WithParamInterface<FaultyPluginCase> {};

// The ASAN_OPTIONS the tests run with, and the AddressSanitizer's own SIGSEGV
// handler off: a crash a test plug-in makes on purpose then ends its process
// as it does in any build, reported by simhost alone.
std::string sanitizer_options_leaving_crashes() {
  const char* given = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (given != nullptr ? std::string(given) + ":" : "") + "handle_segv=0";
}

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
                         "model's grey .* crashed with SIG.* in run (step 4 of 9: "}),  // SIGABRT under sanitizers
    [](const ::testing::TestParamInfo<FaultyPluginCase>& info) { return std::string(info.param.fault); });

// The plug-in is loaded in a child process: constructors that crash or hang
// fail the load with a line that says so, and simhost reports and exits 1.
TEST_F(SimhostTest, CheckReportsAPluginWhoseLoadingCrashesOrHangs) {
  const Result crash = simhost({"check", "--plugin", faulty_plugin("constructor_crashes")});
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
TEST_F(SimhostTest, CheckWaitsForAHangingHookOnce) {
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

TEST_F(SimhostTest, CheckFailsOnAFileThatDoesNotLoad) {
  spill(path("fake.so"), "no ELF here");
  const Result r = simhost({"check", "--plugin", path("fake.so")});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("FAIL  load with dlopen")) << r.out;
}

TEST_F(SimhostTest, HelpDescribesTheCommands) {
  const Result r = simhost({"--help"});
  EXPECT_EQ(0, r.status);
  for (const char* word : {"simhost run", "simhost check", "--scene", "--input", "--every", "--raw", "sky", "ramp",
                           "2 refused before the run started", "1 the run failed", "141 without a message"}) {
    EXPECT_NE(std::string::npos, r.out.find(word)) << word;
  }
}

// ---- Outputs that are not plain files ----------------------------------------------

bool is_link(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A symbolic link is followed: its target gets the output, the link stays.
TEST_F(SimhostTest, OutputsThroughSymbolicLinksReplaceTheirTargets) {
  ::mkdir(path("d").c_str(), 0777);
  spill(path("old-frame.png"), "old");
  spill(path("old.raw"), "old");
  ASSERT_EQ(0, ::symlink("../old-frame.png", path("d/frame_000001.png").c_str()));
  ASSERT_EQ(0, ::symlink("old.raw", path("raw-link").c_str()));
  ASSERT_EQ(0, ::symlink("sheet-target.png", path("sheet-link").c_str()));  // dangling: the target is created
  const Result r = simhost({"run", "--frames", "2", "--out", path("d"), "--raw", path("raw-link"), "--sheet",
                            path("sheet-link"), "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  for (const char* link : {"d/frame_000001.png", "raw-link", "sheet-link"}) EXPECT_TRUE(is_link(path(link))) << link;
  ASSERT_EQ(2 * kSamples, slurp(path("old.raw")).size());
  const Png frame = read_png(path("old-frame.png"));
  ASSERT_EQ(kSamples, frame.pixels.size());
  EXPECT_EQ(0, std::memcmp(frame.pixels.data(), slurp(path("old.raw")).data() + kSamples, kSamples));
  EXPECT_EQ(2 * 320 + 3 * 4, read_png(path("sheet-target.png")).width);
}

// A character device is written into, never replaced.
TEST_F(SimhostTest, RawIntoACharacterDeviceWritesIntoIt) {
  // A node of the null device in the test directory (needs the right to make
  // device nodes); a link to /dev/null besides.
  const bool node = ::mknod(path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  ASSERT_EQ(0, ::symlink("/dev/null", path("null-link").c_str()));
  for (const char* name : {"null", "null-link"}) {
    if (std::string(name) == "null" && !node) continue;
    const Result r = simhost({"run", "--frames", "2", "--raw", path(name), "--quiet"});
    ASSERT_EQ(0, r.status) << name << ": " << r.err;
    EXPECT_NE(std::string::npos, r.out.find("raw stream   " + path(name))) << r.out;
  }
  struct stat st;
  if (node) {
    ASSERT_EQ(0, ::lstat(path("null").c_str(), &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
  }
  EXPECT_TRUE(is_link(path("null-link")));
  ASSERT_EQ(0, ::stat("/dev/null", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ((std::vector<std::string>{"null-link"}), [&] {
    std::vector<std::string> names = list_dir(dir_);
    names.erase(std::remove(names.begin(), names.end(), "null"), names.end());
    return names;
  }()) << "no temporary file left";
}

// A FIFO gets the stream as the run goes; its reader receives every frame.
TEST_F(SimhostTest, RawIntoAFifoReachesItsReader) {
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0666));
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string received;
  std::atomic<bool> done{false};
  std::thread drain([&] {
    char buffer[65536];
    for (;;) {
      const bool last = done.load();
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (last) break;
      ::usleep(1000);
    }
  });
  const Result r = simhost({"run", "--scene", "bars", "--frames", "3", "--raw", path("fifo"), "--quiet"});
  done = true;
  drain.join();
  ::close(reader);
  ASSERT_EQ(0, r.status) << r.err;
  struct stat st;
  ASSERT_EQ(0, ::lstat(path("fifo").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  ASSERT_EQ(0, simhost({"run", "--scene", "bars", "--frames", "3", "--raw", path("plain.raw")}).status);
  EXPECT_EQ(slurp(path("plain.raw")), received);
}

// The raw stream on standard output holds the frames alone: the summary goes
// to standard error.
TEST_F(SimhostTest, RawOnStandardOutputKeepsTheSummaryOut) {
  const Result r = simhost({"run", "--scene", "bars", "--frames", "2", "--raw", "/dev/stdout", "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.err.rfind("simhost run: 2 frames from scene bars", 0)) << r.err;
  ASSERT_EQ(0, simhost({"run", "--scene", "bars", "--frames", "2", "--raw", path("plain.raw")}).status);
  EXPECT_EQ(slurp(path("plain.raw")), r.out);
}

// "-" is standard output for --raw, as it is standard input for --input: the
// stream holds the frames alone, the summary goes to standard error, and no
// file named "-" appears.
TEST_F(SimhostTest, RawDashIsStandardOutput) {
  const Result r = simhost({"run", "--scene", "bars", "--frames", "2", "--raw", "-", "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.err.rfind("simhost run: 2 frames from scene bars", 0)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("raw stream   standard output (163,840 bytes)")) << r.err;
  ASSERT_EQ(0, simhost({"run", "--scene", "bars", "--frames", "2", "--raw", path("plain.raw")}).status);
  EXPECT_EQ(slurp(path("plain.raw")), r.out);
  EXPECT_EQ(std::vector<std::string>{"plain.raw"}, list_dir(dir_)) << "no file named '-'";
}

// A plug-in named without a slash is the file of that name in the working
// directory when there is one.
TEST_F(SimhostTest, PluginInTheWorkingDirectoryIsThatFile) {
  spill(path("myplug.so"), slurp(ZENTOR_PLUGIN_FILE));
  Launch how;
  how.cwd = dir_;
  const Result r = simhost({"run", "--frames", "2", "--plugin", "myplug.so", "--quiet"}, how);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("2 frames from scene sky, seed 1 through ./myplug.so\n")) << r.out;
  const Result c = simhost({"check", "--plugin", "myplug.so"}, how);
  EXPECT_EQ(0, c.status) << c.out;
  EXPECT_EQ(0u, c.out.rfind("simhost check: ./myplug.so\n", 0)) << c.out;
  // A system library of the name, found on the library path, is named so.
  const Result z = simhost({"check", "--plugin", "libz.so.1"}, how);
  EXPECT_EQ(1, z.status);
  EXPECT_TRUE(contains_in_order(z.out, "simhost check: libz.so.1 (found on the library path: .*libz.so.1)\n")) << z.out;
}

// --frames beyond the end of the input: the run takes what there is and the
// summary says that the input ended first.
TEST_F(SimhostTest, SummarySaysWhenTheInputEndsBeforeFrames) {
  spill(path("in.raw"), three_frames());
  const Result r = simhost({"run", "--input", path("in.raw"), "--frames", "5", "--raw", path("g.raw"), "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(contains_in_order(r.out, "simhost run: 3 frames from .*in.raw through .*\n"
                                       "  input ended  after 3 frames, before the 5 that --frames asked for\n"))
      << r.out;
  EXPECT_EQ(3 * kSamples, slurp(path("g.raw")).size());
  for (const char* frames : {"3", "2"}) {
    const Result exact = simhost({"run", "--input", path("in.raw"), "--frames", frames, "--quiet"});
    ASSERT_EQ(0, exact.status) << exact.err;
    EXPECT_EQ(std::string::npos, exact.out.find("input ended")) << exact.out;
  }
}

// ---- Signals, dead runs, reruns and concurrent runs ----------------------------------

// Waits until `dir` holds a name containing `piece` (true) or `ms` pass.
bool wait_for_entry(const std::string& dir, const std::string& piece, int ms) {
  for (int waited = 0;; waited += 5) {
    for (const std::string& n : list_dir(dir)) {
      if (n.find(piece) != std::string::npos) return true;
    }
    if (waited >= ms) return false;
    ::usleep(5000);
  }
}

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

// The start of a frame as simhost writes them (a 320 x 256 8-bit grey PNG):
// what a run takes for one of its earlier frames.
std::string earlier_frame_png() {
  const unsigned char head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0,    0,   1,   64,  0,    0,    1,    0,    8, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(head), sizeof head) + "an earlier frame";
}

// A long run into an existing directory, stopped by a signal once it is
// writing: the status is 128 + the signal, one line names it, and the
// directory is as it was.
TEST_F(SimhostTest, EveryCatchableSignalCleansUp) {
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
TEST_F(SimhostTest, AHookThatExitsFailsTheRunAndLeavesNothing) {
  ::mkdir(path("kept").c_str(), 0777);
  spill(path("kept/keep.txt"), "keep me");
  spill(path("three.raw"), three_frames());
  const Result r = simhost({"run", "--plugin", faulty_plugin("run_exits_on_step_3"), "--input", path("three.raw"),
                            "--out", path("kept"), "--raw", path("g.raw"), "--quiet"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("simhost: error: the plug-in's run ended the process with exit status 0 (step 2)\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, list_dir(path("kept")));
  EXPECT_EQ((std::vector<std::string>{"kept", "three.raw"}), list_dir(dir_));

  // Before the first hook, while the plug-in loads, the run is refused.
  const Result early = simhost({"run", "--plugin", faulty_plugin("constructor_exits"), "--input", path("three.raw"),
                                "--out", path("kept"), "--raw", path("g.raw"), "--quiet"});
  EXPECT_EQ(2, early.status) << early.err;
  EXPECT_EQ("simhost: error: the plug-in's constructors ended the process with exit status 0\n", early.err);
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, list_dir(path("kept")));
  EXPECT_EQ((std::vector<std::string>{"kept", "three.raw"}), list_dir(dir_));
}

// A reader that stops reading holds a write to a FIFO or a pipe up, a FIFO
// without a reader holds its opening up; a signal still ends the run within
// about a second, with its status, one line, and the run's other outputs
// removed.
TEST_F(SimhostTest, SignalEndsARunHeldUpByAStalledReader) {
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
TEST_F(SimhostTest, InterruptWhileWaitingForStandardInput) {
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
TEST_F(SimhostTest, NextRunRemovesWhatDeadRunsLeftAndEarlierFrames) {
  ::mkdir(path("d").c_str(), 0777);
  spill(path("d/notes.txt"), "mine");
  spill(path("d/frame_12.png"), "not simhost's naming");
  // Killed while writing.
  const pid_t pid = start({"run", "--frames", "1000000", "--out", path("d"), "--raw", path("g.raw"), "--quiet"});
  ASSERT_TRUE(wait_for_entry(path("d"), "frame_000003.png.", 20000));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(SIGKILL, finish(pid).signal);
  // A plug-in that crashes on the first frame (0 V).
  spill(path("zero.raw"), std::string(kFrameBytes, '\0'));
  const Result crash = simhost({"run", "--plugin", MISBEHAVING_PLUGIN, "--input", path("zero.raw"), "--out",
                                path("d"), "--raw", path("g.raw"), "--quiet"});
  // Ended by the crash (a sanitized build reports it and exits instead).
  EXPECT_TRUE(crash.signal != 0 || crash.status != 0) << crash.err;
  ASSERT_TRUE(wait_for_entry(path("d"), ".part", 0));
  ASSERT_TRUE(wait_for_entry(dir_, ".g.raw.", 0));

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
TEST_F(SimhostTest, ASecondRunIntoTheSameOutFailsAtOnce) {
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

// ---- Failed writes ------------------------------------------------------------------

struct WriteFailure {
  const char* name;
  std::vector<std::string> args;  // "@" is replaced by the test directory
  const char* stdout_to;          // "" a file, "closed", or a path
  long file_size_limit;           // -1: none
  int status;                     // 2 when found before the run starts, 1 after
  const char* message;            // the whole line after "simhost: error: " ("@" replaced)
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class SimhostWriteFailure : public SimhostTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(SimhostWriteFailure, NonZeroStatusAndOneLineNamingTheFileAndTheReason) {
  const WriteFailure& c = GetParam();
  ::symlink("/dev/full", path("full").c_str());
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(expand(a));
  Launch how;
  how.close_stdout = std::string(c.stdout_to) == "closed";
  if (!how.close_stdout) how.stdout_path = c.stdout_to;
  how.file_size_limit = c.file_size_limit;
  const Result r = simhost(args, how);
  EXPECT_EQ(c.status, r.status) << r.err;
  EXPECT_EQ("simhost: error: " + expand(c.message) + "\n", r.err);
  EXPECT_EQ(std::vector<std::string>{"full"}, list_dir(dir_)) << "no file of the failed run appears";
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SimhostWriteFailure,
    ::testing::Values(
        WriteFailure{"RunSummaryToAFullDevice", {"run", "--frames", "2"}, "/dev/full", -1, 1,
                     "cannot write standard output: No space left on device"},
        WriteFailure{"RunSummaryToAClosedOutput", {"run", "--frames", "2", "--raw", "@/g.raw"}, "closed", -1, 1,
                     "cannot write standard output: Bad file descriptor"},
        // The summary is part of the run: when it cannot be written, neither
        // the frames nor the sheet nor the raw stream appear.
        WriteFailure{"RunSummaryToAFullDeviceWithOutputs",
                     {"run", "--frames", "3", "--out", "@/d", "--raw", "@/g.raw", "--sheet", "@/s.png"}, "/dev/full", -1, 1,
                     "cannot write standard output: No space left on device"},
        WriteFailure{"RawDashToAClosedOutput", {"run", "--frames", "2", "--raw", "-"}, "closed", -1, 2,
                     "cannot write standard output: Bad file descriptor"},
        WriteFailure{"CheckToAFullDevice", {"check"}, "/dev/full", -1, 1,
                     "cannot write standard output: No space left on device"},
        WriteFailure{"HelpToAClosedOutput", {"help", "check"}, "closed", -1, 1,
                     "cannot write standard output: Bad file descriptor"},
        WriteFailure{"RawOntoAFullDevice", {"run", "--frames", "2", "--raw", "@/full"}, "", -1, 1,
                     "cannot write @/full: No space left on device"},
        WriteFailure{"SheetOntoAFullDevice", {"run", "--frames", "2", "--sheet", "@/full"}, "", -1, 1,
                     "cannot write @/full: No space left on device"},
        WriteFailure{"FrameOntoAFullDisk", {"run", "--frames", "2", "--out", "@/d"}, "", 1000, 1,
                     "cannot write @/d/frame_000000.png: File too large"},
        WriteFailure{"RawOntoAFullDisk", {"run", "--frames", "2", "--raw", "@/g.raw"}, "", 100000, 1,
                     "cannot write @/g.raw: File too large"}),
    [](const ::testing::TestParamInfo<WriteFailure>& info) { return std::string(info.param.name); });

// ---- Help, summary and check output ---------------------------------------------------

TEST_F(SimhostTest, HelpOfEachCommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"check", "--help"}, {"help", "check"}}) {
    const Result r = simhost(args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.rfind("usage: simhost check [--plugin PATH] [--timeout S]\n", 0)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("--timeout S")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("this model's extras")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("--scene")) << "the run options: " << r.out;
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"run", "--help"}, {"help", "run"}, {"help"}}) {
    const Result r = simhost(args);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("--scene")) << r.out;
  }
  EXPECT_EQ(2, simhost({"help", "frob"}).status);
}

TEST_F(SimhostTest, SummaryCountsInTheSingularAndReportsSceneTimeAndSlowestStep) {
  const Result r = simhost({"run", "--frames", "1", "--out", path("d"), "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("simhost run: 1 frame from scene sky")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("frames       1 PNG file in ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("(1 frame, one in 1)")) << r.out;
  EXPECT_TRUE(contains_in_order(r.out, "p99 .* us, slowest .* us (step 0)")) << r.out;
  EXPECT_TRUE(contains_in_order(r.out, "overall (.* s wall, .* s of it rendering the scene)")) << r.out;
  spill(path("in.raw"), three_frames());
  const Result f = simhost({"run", "--input", path("in.raw"), "--quiet"});
  EXPECT_NE(std::string::npos, f.out.find("3 frames from")) << f.out;
  EXPECT_NE(std::string::npos, f.out.find("s of it reading the input)")) << f.out;
}

// Every line of a check report: no trailing blanks; the two sections.
TEST_F(SimhostTest, CheckLinesHaveNoTrailingBlanksAndTwoSections) {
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
TEST_F(SimhostTest, CheckPassesAPluginWithOnlyTheHostInterface) {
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

// ---- Files the run reads are never outputs ---------------------------------------------

// A file's kind, permission bits, owner, group and content (a link's target
// instead), for a before-and-after comparison of a directory tree.
std::vector<std::string> snapshot(const std::string& root, const std::string& under = "") {
  std::vector<std::string> lines;
  for (const std::string& name : list_dir(root + under)) {
    const std::string relative = under + "/" + name, full = root + relative;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    std::string line = relative + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " ";
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
      line += "-> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      line += std::to_string(std::hash<std::string>()(slurp(full)));
    }
    lines.push_back(line);
    if (S_ISDIR(st.st_mode)) {
      const std::vector<std::string> inner = snapshot(root, relative);
      lines.insert(lines.end(), inner.begin(), inner.end());
    }
  }
  return lines;
}

// The file a function of this process comes from, as the dynamic linker
// named it.
std::string library_of(const void* function) {
  Dl_info info;
  return ::dladdr(function, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "@" is replaced by the test directory, the working directory
  const char* message;            // pieces of the stderr line, ".*" between them ("@" replaced)
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SimhostRefusal : public SimhostTest, public ::testing::WithParamInterface<RefusalCase> {};

// An output that would replace or remove the input, the plug-in (as named
// and as loaded), simhost or a library it maps, also through links, hard
// links and "..", is refused before anything is written: status 2, one
// line, every file as it was.
TEST_P(SimhostRefusal, RefusedBeforeAnythingIsWritten) {
  const RefusalCase& c = GetParam();
  const std::string frame(kFrameBytes, '\0');
  spill(path("in.raw"), frame);
  spill(path("plug.so"), slurp(ZENTOR_PLUGIN_FILE));
  ASSERT_EQ(0, ::symlink("plug.so", path("plug-link.so").c_str()));
  ASSERT_EQ(0, ::link(path("plug.so").c_str(), path("plug-hardlink.so").c_str()));
  ASSERT_EQ(0, ::link(SIMHOST_EXE, path("simhost-hardlink").c_str())) << "the build tree is one file system";
  ::mkdir(path("lib").c_str(), 0777);
  spill(path("lib/libmyplug.so"), slurp(ZENTOR_PLUGIN_FILE));
  // simhost's libpng, found first in lib/ through the library path.
  const std::string png_library = library_of(reinterpret_cast<const void*>(&png_image_begin_read_from_file));
  ASSERT_FALSE(png_library.empty());
  spill(path("lib/" + base_name(png_library)), slurp(png_library));
  for (const char* out : {"o2", "o3", "o4", "o5", "o6", "o7"}) ::mkdir(path(out).c_str(), 0777);
  spill(path("o2/frame_000005.png"), frame);
  ASSERT_EQ(0, ::link(path("in.raw").c_str(), path("o2/frame_000003.png").c_str()));
  ASSERT_EQ(0, ::symlink("../in.raw", path("o3/frame_000001.png").c_str()));
  ASSERT_EQ(0, ::link(path("plug.so").c_str(), path("o4/frame_000002.png").c_str()));
  spill(path("o5/.simhost.lock"), frame);
  ASSERT_EQ(0, ::symlink("../simhost-hardlink", path("o6/frame_000000.png").c_str()));
  ASSERT_EQ(0, ::symlink("../plug.so", path("o7/contact_sheet.png").c_str()));
  const std::vector<std::string> before = snapshot(dir_);

  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(expand(a));
  Launch how;
  how.cwd = dir_;
  how.env = {"LD_LIBRARY_PATH=" + path("lib")};
  const Result r = simhost(args, how);

  EXPECT_EQ(2, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(0u, r.err.rfind("simhost: error: ", 0)) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "exactly one line: " << r.err;
  EXPECT_TRUE(contains_in_order(r.err, expand(c.message))) << r.err;
  EXPECT_EQ(before, snapshot(dir_)) << "every file as it was, nothing created or removed";
}

INSTANTIATE_TEST_SUITE_P(
    ReadFiles, SimhostRefusal,
    ::testing::Values(
        RefusalCase{"RawIsThePluginNamedBare", {"run", "--plugin", "plug.so", "--frames", "1", "--raw", "plug.so"},
                    "--raw plug.so is the plug-in\n"},
        RefusalCase{"SheetIsThePluginThroughDotDot",
                    {"run", "--plugin", "@/plug.so", "--frames", "1", "--sheet", "@/o2/../plug.so"},
                    "the contact sheet @/o2/../plug.so is the plug-in\n"},
        RefusalCase{"RawIsAHardLinkOfThePlugin",
                    {"run", "--plugin", "@/plug.so", "--frames", "1", "--raw", "plug-hardlink.so"},
                    "--raw plug-hardlink.so is the plug-in\n"},
        RefusalCase{"RawIsThePluginBehindItsLink",
                    {"run", "--plugin", "plug-link.so", "--frames", "1", "--raw", "@/plug.so"},
                    "--raw @/plug.so is the plug-in\n"},
        RefusalCase{"RawIsThePluginAsLoadedFromTheLibraryPath",
                    {"run", "--plugin", "libmyplug.so", "--frames", "1", "--raw", "lib/libmyplug.so"},
                    "--raw lib/libmyplug.so is the plug-in\n"},
        RefusalCase{"SheetIsALibraryTheRunMaps", {"run", "--frames", "1", "--sheet", "lib/libpng16.so.16"},
                    "the contact sheet lib/libpng16.so.16 is the library @/lib/libpng16.so.16, which the run maps\n"},
        RefusalCase{"RawIsSimhostThroughAHardLink", {"run", "--frames", "1", "--raw", "simhost-hardlink"},
                    "--raw simhost-hardlink is simhost itself\n"},
        RefusalCase{"InputIsAnEarlierFrameOfOut", {"run", "--input", "o2/frame_000005.png", "--out", "o2"},
                    "--out o2 would replace or remove o2/frame_000005.png, the --input file\n"},
        RefusalCase{"InputIsHardLinkedAsAFrameOfOut", {"run", "--input", "in.raw", "--out", "o2"},
                    "--out o2 would replace or remove o2/frame_000003.png, the --input file\n"},
        RefusalCase{"InputIsLinkedAsAFrameOfOut", {"run", "--input", "in.raw", "--out", "@/o3"},
                    "--out @/o3 would replace or remove @/o3/frame_000001.png, the --input file\n"},
        RefusalCase{"InputIsTheLockFileOfOut", {"run", "--input", "o5/.simhost.lock", "--out", "o5/"},
                    "--out o5 would replace or remove o5/.simhost.lock, the --input file\n"},
        RefusalCase{"PluginIsAFrameOfOut", {"run", "--plugin", "plug.so", "--frames", "1", "--out", "o4"},
                    "--out o4 would replace or remove o4/frame_000002.png, the plug-in\n"},
        RefusalCase{"PluginIsTheDefaultSheetOfOut", {"run", "--plugin", "plug.so", "--frames", "1", "--out", "o7"},
                    "the contact sheet o7/contact_sheet.png is the plug-in\n"},
        RefusalCase{"SimhostIsAFrameOfOut", {"run", "--frames", "1", "--out", "o6"},
                    "--out o6 would replace or remove o6/frame_000000.png, simhost itself\n"},
        // The same kind of mistake, the same status: a target of the wrong kind.
        RefusalCase{"OutIsAFile", {"run", "--frames", "1", "--out", "in.raw"}, "cannot write into in.raw: it is not a directory\n"},
        RefusalCase{"RawIsADirectory", {"run", "--frames", "1", "--raw", "o2"}, "--raw o2 is a directory"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A file on standard input (`--input - < in.raw`) is read as much as one
// named: no output may replace it.
TEST_F(SimhostTest, AFileOnStandardInputIsNeverAnOutput) {
  spill(path("in.raw"), std::string(kFrameBytes, '\0'));
  ::mkdir(path("d").c_str(), 0777);
  ASSERT_EQ(0, ::link(path("in.raw").c_str(), path("d/frame_000004.png").c_str()));
  const std::vector<std::string> before = snapshot(dir_);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--raw", path("in.raw")}, "simhost: error: --raw " + path("in.raw") + " is the standard input file\n"},
      {{"--out", path("d")}, "simhost: error: --out " + path("d") + " would replace or remove " +
                                 path("d/frame_000004.png") + ", the standard input file\n"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(options[0]);
    Launch how;
    how.stdin_fd = ::open(path("in.raw").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(how.stdin_fd, 0);
    std::vector<std::string> args = {"run", "--input", "-", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const Result r = simhost(args, how);
    ::close(how.stdin_fd);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(message, r.err);
    EXPECT_EQ(before, snapshot(dir_));
  }
}

// ---- Replaced files: mode, owner, read-only targets ----------------------------------

struct Ownership {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

Ownership ownership_of(const std::string& file) {
  struct stat st;
  EXPECT_EQ(0, ::stat(file.c_str(), &st)) << file;
  return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

// A replaced file keeps its permission bits whatever the umask, and its
// owner and group where simhost may set them (as root: any); a new file gets
// the umask's. Through a link, the target keeps its own.
TEST_F(SimhostTest, ReplacedFilesKeepTheirModeOwnerAndGroup) {
  const bool root = ::geteuid() == 0;
  const uid_t uid = root ? 1234 : ::geteuid();
  const gid_t gid = root ? 5678 : ::getegid();
  struct Target {
    const char* name;
    mode_t mode;
  };
  ::mkdir(path("d").c_str(), 0777);
  const Target targets[] = {{"private.raw", 0600}, {"shared.png", 0640}, {"d/frame_000001.png", 0604},
                            {"linked-target.raw", 0620}};
  for (const Target& t : targets) {
    spill(path(t.name), "old");
    ASSERT_EQ(0, ::chmod(path(t.name).c_str(), t.mode));
    if (root) {
      ASSERT_EQ(0, ::chown(path(t.name).c_str(), uid, gid));
    }
  }
  ASSERT_EQ(0, ::symlink("linked-target.raw", path("link.raw").c_str()));
  const mode_t umask_before = ::umask(0);
  ::umask(umask_before);

  for (const char* raw : {"private.raw", "link.raw"}) {
    SCOPED_TRACE(raw);
    const Result r = simhost({"run", "--frames", "2", "--raw", path(raw), "--sheet", path("shared.png"), "--out",
                              path("d"), "--quiet"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(2 * kSamples, slurp(path(raw)).size()) << "replaced";
  }
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    const Ownership o = ownership_of(path(t.name));
    EXPECT_EQ(t.mode, o.mode);
    EXPECT_EQ(uid, o.uid);
    EXPECT_EQ(gid, o.gid);
  }
  EXPECT_TRUE(is_link(path("link.raw")));
  EXPECT_EQ(0666 & ~umask_before, ownership_of(path("d/frame_000000.png")).mode) << "a new file";
}

// A target the user may not write is refused with the system's reason, as a
// plain write would be, before anything is written: the raw stream, the
// sheet, a link to such a file, an earlier frame in --out (which the run
// would remove). As root, which may write any file, simhost runs as the
// unprivileged user 65534 in a directory anyone may write to.
TEST_F(SimhostTest, TargetsTheUserMayNotWriteAreRefused) {
  const bool root = ::geteuid() == 0;
  std::string work = dir_;
  Launch how;
  if (root) {
    char name[] = "/tmp/simhost-read-only-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(name));
    work = name;
    ASSERT_EQ(0, ::chmod(work.c_str(), 0777));
    how.uid = 65534;
  }
  const std::string read_only = work + "/read-only.raw";
  spill(read_only, "keep me");
  ASSERT_EQ(0, ::chmod(read_only.c_str(), 0444));
  ASSERT_EQ(0, ::symlink("read-only.raw", (work + "/link.raw").c_str()));
  ASSERT_EQ(0, ::mkdir((work + "/d").c_str(), 0777));
  ASSERT_EQ(0, ::chmod((work + "/d").c_str(), 0777));
  spill(work + "/d/frame_000007.png", earlier_frame_png());
  ASSERT_EQ(0, ::chmod((work + "/d/frame_000007.png").c_str(), 0444));
  const std::vector<std::string> before = snapshot(work);
  const std::vector<std::vector<std::string>> cases = {
      {"--raw", work + "/read-only.raw"},
      {"--sheet", work + "/read-only.raw"},
      {"--raw", work + "/link.raw"},
      {"--out", work + "/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    const Result r = simhost({"run", "--frames", "2", "--quiet", c[0], c[1]}, how);
    EXPECT_EQ(2, r.status) << r.err;
    const std::string named = c[0] == "--out" ? work + "/d/frame_000007.png" : c[1];
    EXPECT_EQ("simhost: error: cannot write " + named + ": Permission denied\n", r.err);
    EXPECT_EQ(before, snapshot(work));
  }
  // What the user may write is replaced as before.
  const Result ok = simhost({"run", "--frames", "2", "--quiet", "--raw", work + "/new.raw"}, how);
  EXPECT_EQ(0, ok.status) << ok.err;
  EXPECT_EQ(2 * kSamples, slurp(work + "/new.raw").size());
  if (root && !HasFailure()) remove_tree(work);
}

// ---- A reader that has read enough ----------------------------------------------------

// Standard output to a pipe whose reader closes it after 100 bytes: the run
// ends quietly with 128 + SIGPIPE and its partial files removed; with
// SIGPIPE ignored from the start, the closed pipe is a write failure.
TEST_F(SimhostTest, AClosedPipeOnStandardOutputEndsTheRunQuietly) {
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
TEST_F(SimhostTest, CheckEndedByASignalEndsItsChecksProcesses) {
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

// ---- Standard output is a descriptor ----------------------------------------------------

struct StandardOutputCase {
  const char* name;
  std::vector<std::string> args;
  bool append;            // standard output opened for appending (>>), else written at its offset after a head
  bool stderr_too;        // 2>&1: the summary lands in the same file
  std::size_t raw_bytes;  // grey bytes expected after the head (a PNG when 0)
};

void PrintTo(const StandardOutputCase& c, std::ostream* os) { *os << c.name; }

class SimhostStandardOutput : public SimhostTest, public ::testing::WithParamInterface<StandardOutputCase> {};

// A regular file on standard output is written where it stands: what its
// owner wrote before stays, what it writes after follows, the file keeps its
// inode; the summary goes to standard error.
TEST_P(SimhostStandardOutput, ARegularFileIsWrittenWhereItStands) {
  const StandardOutputCase& c = GetParam();
  const std::string file = path("out.log");
  spill(file, "keep\n");
  struct stat before;
  ASSERT_EQ(0, ::stat(file.c_str(), &before));
  const int fd = ::open(file.c_str(), O_WRONLY | (c.append ? O_APPEND : 0));
  ASSERT_GE(fd, 0);
  if (!c.append) {
    ASSERT_EQ(5, ::lseek(fd, 0, SEEK_END));
  }
  spill(path("two.raw"), float_bytes(std::vector<float>(2 * kSamples, 2.0f)));
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(expand(a));
  Launch how;
  how.stdout_fd = fd;
  how.stderr_to_stdout = c.stderr_too;
  const Result r = simhost(args, how);
  ASSERT_EQ(0, r.status) << r.err << slurp(file).substr(0, 200);
  ASSERT_EQ(6, ::write(fd, "TAIL.\n", 6));  // the owner writes on after simhost
  ::close(fd);

  const std::string got = slurp(file);
  struct stat after;
  ASSERT_EQ(0, ::stat(file.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino) << "the file on standard output is never replaced";
  ASSERT_EQ("keep\n", got.substr(0, 5));
  ASSERT_EQ("TAIL.\n", got.substr(got.size() - 6));
  const std::string written = got.substr(5, got.size() - 11);
  std::string summary = c.stderr_too ? written : r.err;
  if (c.raw_bytes != 0) {
    ASSERT_GE(written.size(), c.raw_bytes);
    EXPECT_EQ(std::string(c.raw_bytes, '\x80'), written.substr(0, c.raw_bytes)) << "2 V everywhere: grey 128";
    summary = c.stderr_too ? written.substr(c.raw_bytes) : r.err;
  } else {
    EXPECT_EQ(0u, written.rfind("\x89PNG\r\n\x1a\n", 0)) << "a PNG follows the head";
  }
  EXPECT_EQ(0u, summary.rfind("simhost run: ", 0)) << "the summary, on standard error: " << summary;
}

INSTANTIATE_TEST_SUITE_P(
    Stdout, SimhostStandardOutput,
    ::testing::Values(
        StandardOutputCase{"RawAppended", {"run", "--input", "@/two.raw", "-q", "--raw", "-"}, true, false, 2 * kSamples},
        StandardOutputCase{"RawAfterAHead", {"run", "--input", "@/two.raw", "-q", "--raw", "-"}, false, false, 2 * kSamples},
        StandardOutputCase{"RawAndSummaryInOneLog", {"run", "--input", "@/two.raw", "-q", "--raw", "-"}, true, true,
                           2 * kSamples},
        StandardOutputCase{"RawAsDevStdout", {"run", "--input", "@/two.raw", "-q", "--raw", "/dev/stdout"}, true, false,
                           2 * kSamples},
        StandardOutputCase{"SheetAppended", {"run", "--frames", "2", "-q", "--sheet", "-"}, true, false, 0}),
    [](const ::testing::TestParamInfo<StandardOutputCase>& info) { return std::string(info.param.name); });

TEST_F(SimhostTest, RawToASocketOnStandardOutputReachesItsReader) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(pair[1], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  });
  Launch how;
  how.stdout_fd = pair[0];
  const pid_t pid = start({"run", "--frames", "3", "-q", "--raw", "-"}, how);
  ::close(pair[0]);
  const Result r = finish(pid, how);
  reader.join();
  ::close(pair[1]);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3 * kSamples, received.size());
}

// ---- The commit: all files or none ----------------------------------------------------

// A target that turns into a directory during the run fails the commit
// before any file is replaced: the earlier targets keep their contents, no
// summary is printed, and nothing of the run is left.
TEST_F(SimhostTest, ACommitThatFailsReplacesNothingAndPrintsNoSummary) {
  ASSERT_EQ(0, ::mkfifo(path("in.fifo").c_str(), 0600));
  spill(path("a.raw"), "keep raw");
  spill(path("s.png"), "keep sheet");
  Launch how;
  const pid_t pid = start({"run", "--input", path("in.fifo"), "--raw", path("a.raw"), "--sheet", path("s.png"), "-q"}, how);
  const int fifo = ::open(path("in.fifo").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  const std::vector<float> volts(kSamples, 2.0f);
  ASSERT_EQ(static_cast<ssize_t>(kFrameBytes), ::write(fifo, float_bytes(volts).data(), kFrameBytes));
  ASSERT_TRUE(wait_for_entry(dir_, ".s.png.simhost-", 20000));
  ASSERT_EQ(0, ::unlink(path("s.png").c_str()));
  ASSERT_EQ(0, ::mkdir(path("s.png").c_str(), 0777));
  ::close(fifo);
  const Result r = finish(pid, how);

  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("simhost: error: cannot write " + path("s.png") + ": it is a directory\n", r.err);
  EXPECT_EQ("", r.out) << "no summary for a failed run";
  EXPECT_EQ("keep raw", slurp(path("a.raw")));
  EXPECT_EQ((std::vector<std::string>{"a.raw", "in.fifo", "s.png"}), list_dir(dir_));
}

// A summary that cannot be written after the renames puts back every file
// they replaced, and removes the ones they created.
TEST_F(SimhostTest, ASummaryThatCannotBeWrittenPutsTheReplacedFilesBack) {
  ::mkdir(path("d").c_str(), 0777);
  spill(path("a.raw"), "keep raw");
  spill(path("d/contact_sheet.png"), "keep sheet");
  Launch how;
  how.stdout_path = "/dev/full";
  const Result r = simhost({"run", "--frames", "2", "-q", "--raw", path("a.raw"), "--out", path("d")}, how);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("simhost: error: cannot write standard output: No space left on device\n", r.err);
  EXPECT_EQ("keep raw", slurp(path("a.raw")));
  EXPECT_EQ("keep sheet", slurp(path("d/contact_sheet.png")));
  EXPECT_EQ((std::vector<std::string>{"a.raw", "d"}), list_dir(dir_));
  EXPECT_EQ(std::vector<std::string>{"contact_sheet.png"}, list_dir(path("d")));
}

// A run in another process ID namespace (a container sharing the folder)
// leaves a live run's temporary file alone, whatever that run's process ID
// means there.
TEST_F(SimhostTest, ARunInAnotherPidNamespaceLeavesALiveRunsFiles) {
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

// ---- What --out holds --------------------------------------------------------------------

// Only simhost's own earlier frames go: a file that merely has a frame's
// name, and a directory of such a name, stay.
TEST_F(SimhostTest, FilesThatOnlyLookLikeFramesStay) {
  ASSERT_EQ(0, simhost({"run", "--frames", "6", "-q", "--out", path("d")}).status);
  spill(path("d/frame_20231213.png"), "a photograph of the day");
  spill(path("d/frame_000004.png.bak"), "a copy");
  ASSERT_EQ(0, ::mkdir(path("d/frame_000050.png").c_str(), 0777));
  const Result r = simhost({"run", "--frames", "2", "-q", "--out", path("d")});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"contact_sheet.png", "frame_000000.png", "frame_000001.png", "frame_000004.png.bak",
                                      "frame_000050.png", "frame_20231213.png"}),
            list_dir(path("d")));
  EXPECT_EQ("a photograph of the day", slurp(path("d/frame_20231213.png")));
}

// A directory where the run would write a frame, or its contact sheet, is
// refused before the run (status 2), named as what it is.
TEST_F(SimhostTest, ADirectoryInTheWayOfAnOutputIsRefusedBeforeTheRun) {
  struct Case {
    const char* directory;
    const char* message;
  };
  const Case cases[] = {
      {"d/frame_000001.png", "cannot write @/d/frame_000001.png: it is a directory"},
      {"d/contact_sheet.png", "the contact sheet @/d/contact_sheet.png is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    ::mkdir(path("d").c_str(), 0777);
    ASSERT_EQ(0, ::mkdir(path(c.directory).c_str(), 0777));
    const Result r = simhost({"run", "--frames", "3", "-q", "--out", path("d")});
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ("simhost: error: " + expand(c.message) + "\n", r.err);
    EXPECT_EQ(std::vector<std::string>{base_name(c.directory)}, list_dir(path("d"))) << "nothing written";
    remove_tree(path("d"));
  }
}

// Output names up to the system's limit work, temporary names and all.
TEST_F(SimhostTest, OutputNamesUpToTheSystemsLimitWork) {
  for (const std::size_t length : {std::size_t{244}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string raw = path(std::string(length - 4, 'r') + ".raw");
    const std::string sheet = path(std::string(length - 4, 's') + ".png");
    spill(raw, "an earlier stream");
    const Result r = simhost({"run", "--frames", "2", "-q", "--raw", raw, "--sheet", sheet});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(2 * kSamples, slurp(raw).size());
    EXPECT_EQ(2u, list_dir(dir_).size()) << "no temporary file left";
    ::unlink(raw.c_str());
    ::unlink(sheet.c_str());
  }
}

// ---- Input: named or on standard input, the same rule ------------------------------------

// An input that holds no frame, or a directory, is refused before the run
// (status 2) with the same message whether it is named or on standard input.
TEST_F(SimhostTest, AnUnusableInputIsRefusedAlikeNamedOrOnStandardInput) {
  spill(path("empty.raw"), "");
  ::mkdir(path("folder").c_str(), 0777);
  for (const std::string& file : {path("empty.raw"), std::string("/dev/null"), path("folder")}) {
    SCOPED_TRACE(file);
    const Result named = simhost({"run", "--input", file, "-q", "--out", path("d")});
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Launch how;
    how.stdin_fd = fd;
    const Result piped = simhost({"run", "--input", "-", "-q", "--out", path("d")}, how);
    ::close(fd);
    EXPECT_EQ(2, named.status) << named.err;
    EXPECT_EQ(2, piped.status) << piped.err;
    std::string expected = named.err;
    expected.replace(expected.find(file), file.size(), "standard input");
    EXPECT_EQ(expected, piped.err);
    EXPECT_FALSE(::access(path("d").c_str(), F_OK) == 0) << "nothing written";
  }
}

// ---- .npy input ---------------------------------------------------------------------------

// A .npy file as numpy writes it (version 1.0): the magic, the header's
// length, the header padded with blanks to a multiple of 64 bytes, the data.
std::string npy_file(const std::string& descr, const std::string& fortran, const std::string& shape,
                     const std::string& data) {
  std::string header = "{'descr': '" + descr + "', 'fortran_order': " + fortran + ", 'shape': " + shape + ", }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string file = "\x93NUMPY";
  file += '\x01';
  file += '\x00';
  file += static_cast<char>(header.size() & 0xFF);
  file += static_cast<char>(header.size() >> 8);
  return file + header + data;
}

std::string byte_swapped(std::string floats) {
  for (std::size_t i = 0; i < floats.size(); i += 4) {
    std::swap(floats[i], floats[i + 3]);
    std::swap(floats[i + 1], floats[i + 2]);
  }
  return floats;
}

// The hand-worked frames from .npy files of either byte order, and one frame
// of shape (256, 320), named or on standard input.
TEST_F(SimhostTest, NpyFilesGiveTheHandWorkedFrames) {
  const std::string frames = three_frames();
  spill(path("le.npy"), npy_file("<f4", "False", "(3, 256, 320)", frames));
  spill(path("be.npy"), npy_file(">f4", "False", "(3, 256, 320)", byte_swapped(frames)));
  spill(path("one.npy"), npy_file("<f4", "False", "(256, 320)", frames.substr(kFrameBytes, kFrameBytes)));
  for (const char* name : {"le.npy", "be.npy"}) {
    SCOPED_TRACE(name);
    const Result r = simhost({"run", "--input", path(name), "-q", "--raw", path("grey.raw")});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("3 frames from " + path(name))) << r.out;
    const std::string grey = slurp(path("grey.raw"));
    ASSERT_EQ(3 * kSamples, grey.size());
    for (std::size_t f = 0; f < 3; ++f) {
      for (std::size_t i = 0; i < kSamples; ++i) {
        ASSERT_EQ(expected_grey(f, i), static_cast<unsigned char>(grey[f * kSamples + i])) << f << " " << i;
      }
    }
  }
  const Result one = simhost({"run", "--input", "-", "-q", "--raw", path("one.raw")}, slurp(path("one.npy")));
  ASSERT_EQ(0, one.status) << one.err;
  const std::string grey = slurp(path("one.raw"));
  ASSERT_EQ(kSamples, grey.size());
  for (std::size_t i = 0; i < kSamples; ++i) ASSERT_EQ(expected_grey(1, i), static_cast<unsigned char>(grey[i]));
}

// Anything but float32 frames in C order is refused in one line saying what
// the file holds, named or on standard input.
TEST_F(SimhostTest, NpyFilesOfAnotherKindAreRefused) {
  const std::string frame(kFrameBytes, '\0');
  struct Case {
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {npy_file("<f8", "False", "(1, 256, 320)", frame + frame), "is a .npy file of dtype <f8, shape (1, 256, 320), C order; simhost reads float32"},
      {npy_file("<f4", "False", "(1, 320, 256)", frame), "is a .npy file of dtype <f4, shape (1, 320, 256), C order;"},
      {npy_file("<f4", "True", "(1, 256, 320)", frame), "is a .npy file of dtype <f4, shape (1, 256, 320), Fortran order;"},
      {npy_file("<f4", "False", "(81920,)", frame), "shape (81920,)"},
      {npy_file("<f4", "False", "(2, 256, 320)", frame), "holds 327,680 bytes of frames where its shape (2, 256, 320) needs 655,360"},
      {npy_file("<f4", "False", "(0, 256, 320)", ""), "is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    spill(path("in.npy"), c.file);
    for (const bool piped : {false, true}) {
      const Result r = piped ? simhost({"run", "--input", "-", "-q", "--out", path("d")}, c.file)
                             : simhost({"run", "--input", path("in.npy"), "-q", "--out", path("d")});
      EXPECT_EQ(2, r.status) << r.err;
      EXPECT_TRUE(contains_in_order(r.err, std::string("simhost: error: input ") + ".*" + c.message)) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
      EXPECT_FALSE(::access(path("d").c_str(), F_OK) == 0);
    }
  }
}

// ---- Modes kept by a user who is not root ---------------------------------------------------

// Set-user-ID and set-group-ID bits of a replaced file stay when the user
// replacing it owns it and is in its group.
TEST_F(SimhostTest, SetIdBitsStayForTheFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs simhost as another user";
  char name[] = "/tmp/simhost-set-id-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(name));
  const std::string work = name;
  ASSERT_EQ(0, ::chmod(work.c_str(), 0777));
  Launch how;
  how.uid = 65534;
  for (const mode_t mode : {mode_t{04751}, mode_t{02751}, mode_t{06755}}) {
    SCOPED_TRACE(mode);
    const std::string file = work + "/tool.raw";
    spill(file, "old");
    ASSERT_EQ(0, ::chown(file.c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chmod(file.c_str(), mode));
    const Result r = simhost({"run", "--frames", "2", "-q", "--raw", file}, how);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(2 * kSamples, slurp(file).size());
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(mode, st.st_mode & 07777);
    ::unlink(file.c_str());
  }
  remove_tree(work);
}

// ---- Version ---------------------------------------------------------------------------------

// --version names the processor level the conversion core runs on this
// processor, as the core itself tells it.
TEST_F(SimhostTest, VersionNamesTheProcessorLevel) {
  const Result r = simhost({"--version"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0u, r.out.rfind("simhost 1.", 0)) << r.out;
  const std::string tail = std::string(" (processor level ") + palvex::active_level_name() + ")\n";
  ASSERT_GT(r.out.size(), tail.size());
  EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size())) << r.out;
}

// A signal ends a check whose plug-in hangs while it loads: status 128 + N.
TEST_F(SimhostTest, CheckOnAHangingLoadEndsOnASignal) {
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

}  // namespace
