// simhost end to end: the executable run as a user runs it, its files decoded
// and checked against hand-worked frames, every failure with its status, its
// one-line message and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t kSamples = 81920;
constexpr std::size_t kFrameBytes = kSamples * 4;

struct Result {
  int status = -1;  // exit status; -1 when the process did not exit normally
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

  // Runs simhost with `args`; standard input from `input` (empty: /dev/null).
  Result simhost(const std::vector<std::string>& args, const std::string& input = "") {
    const std::string in = input.empty() ? "/dev/null" : path("stdin.bin");
    if (!input.empty()) spill(in, input);
    const std::string out = path("stdout.txt"), err = path("stderr.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fi = ::open(in.c_str(), O_RDONLY);
      const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fi, 0);
      ::dup2(fo, 1);
      ::dup2(fe, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(SIMHOST_EXE));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(SIMHOST_EXE, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    if (!input.empty()) ::unlink(in.c_str());
    return r;
  }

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

// Every failure: status, one line on stderr, and no output left behind.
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
  ::mkdir(path("kept").c_str(), 0777);
  spill(path("kept/keep.txt"), "keep me");
  const std::vector<std::string> before = list_dir(dir_);

  std::vector<std::string> args;
  for (std::string a : c.args) {
    const std::size_t at = a.find('@');
    if (at != std::string::npos) a.replace(at, 1, dir_);
    args.push_back(a);
  }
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
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SimhostFailure,
    ::testing::Values(
        FailureCase{"NoCommand", {}, 0, 2, "missing command"},
        FailureCase{"UnknownCommand", {"frob"}, 0, 2, "unknown command 'frob'"},
        FailureCase{"BadFlag", {"run", "--bogus", "--out", "@/d"}, 0, 2, "unknown option '--bogus'"},
        FailureCase{"BadNumber", {"run", "--frames", "ten", "--out", "@/d"}, 0, 2, "--frames needs a whole number"},
        FailureCase{"ZeroFrames", {"run", "--frames", "0"}, 0, 2, "--frames must be at least 1"},
        FailureCase{"FlagWithoutValue", {"run", "--out"}, 0, 2, "--out needs a value"},
        FailureCase{"UnknownScene", {"run", "--scene", "moon", "--out", "@/d"}, 0, 2, "unknown scene 'moon'"},
        FailureCase{"SceneAndInput", {"run", "--scene", "sky", "--input", "@/odd.raw"}, 0, 2, "exclude each other"},
        FailureCase{"EveryWithoutOut", {"run", "--every", "2"}, 0, 2, "--every needs --out"},
        FailureCase{"MissingPlugin", {"run", "--plugin", "@/nowhere.so", "--out", "@/d"}, 0, 1,
                    "cannot load plug-in .*nowhere.so"},
        FailureCase{"UnloadablePlugin", {"run", "--plugin", "@/fake.so", "--out", "@/d"}, 0, 1,
                    "cannot load plug-in .*fake.so"},
        FailureCase{"MissingExports", {"run", "--plugin", PALVEX_LIBRARY_FILE, "--out", "@/d"}, 0, 1,
                    "lacks the exports init, inputValues, .*terminate_01"},
        FailureCase{"HookBreaksTheListContract", {"run", "--plugin", MISBEHAVING_PLUGIN, "--out", "@/d", "--quiet"}, 0,
                    1, "plug-in hook outputBusCAN did not append exactly one record to the host's list (step 0)"},
        FailureCase{"MissingInput", {"run", "--input", "@/nowhere.raw", "--out", "@/d"}, 0, 1, "cannot open input"},
        FailureCase{"InputIsDirectory", {"run", "--input", "@/kept", "--out", "@/d"}, 0, 1, "is a directory"},
        FailureCase{"InputOfWrongSize", {"run", "--input", "@/odd.raw", "--out", "@/d", "--raw", "@/g.raw"}, 0, 1,
                    "1000 bytes, not a whole number of 327,680-byte frames"},
        FailureCase{"EmptyInput", {"run", "--input", "@/empty.raw", "--out", "@/d"}, 0, 1, "is empty"},
        FailureCase{"ShortLastFrame", {"run", "--input", "-", "--out", "@/d", "--raw", "@/g.raw", "--quiet"}, 1, 1,
                    "short frame: 163840 of 327,680 bytes after 1 whole frame\n"},
        FailureCase{"ShortLastFrameIntoExistingDir", {"run", "--input", "-", "--out", "@/kept", "--quiet"}, 1, 1,
                    "short frame"},
        FailureCase{"OutUnderAFile", {"run", "--frames", "2", "--out", "@/plain.txt/d"}, 0, 1,
                    "cannot create directory .*plain.txt/d"},
        FailureCase{"OutIsAFile", {"run", "--frames", "2", "--out", "@/plain.txt"}, 0, 1, "not a directory"},
        FailureCase{"RawUnwritable", {"run", "--frames", "2", "--out", "@/d", "--raw", "@/none/g.raw"}, 0, 1,
                    "cannot create .*none/g.raw"},
        FailureCase{"SheetUnwritable", {"run", "--frames", "2", "--out", "@/d", "--sheet", "@/none/s.png"}, 0, 1,
                    "cannot create .*none/s.png"}),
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
  EXPECT_TRUE(contains_in_order(r.out, "FAIL  outputBusCAN appends one record (stride 12) .* holds 2 records"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PASS  outputBus1553 appends one record (stride 66)")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("SKIP  model state through init and terminate_01")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("result: FAIL")) << r.out;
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
  for (const char* word : {"simhost run", "simhost check", "--scene", "--input", "--every", "--raw", "sky", "ramp"}) {
    EXPECT_NE(std::string::npos, r.out.find(word)) << word;
  }
}

}  // namespace
