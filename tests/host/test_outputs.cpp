// simhost run's outputs end to end: the frames, the raw stream and the contact
// sheet decoded and checked against hand-worked frames; files, links, devices,
// FIFOs, sockets and standard output each written as they should be; a commit
// of all files or none; what --out holds; and no file the run reads replaced.
#include <libdeflate.h>

#include "simhost_session.hpp"

namespace {

using namespace simhost_test;

class SimhostOutputs : public SimhostTest {};

TEST_F(SimhostOutputs, SceneRunWritesDecodablePngsAndAContactSheet) {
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

TEST_F(SimhostOutputs, EveryKeepsEveryKthFrameAndSeedMakesRunsRepeatable) {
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

// Frames are encoded on several threads, several frames in hand at once:
// every PNG of a run many times longer than that holds the raw stream's
// frame of its own index, and the scenes' frames are no larger than the
// deflate they replaced wrote (level 3, SUB filter: 51 KB sky, 34 KB bars).
TEST_F(SimhostOutputs, EveryPngHoldsTheRawStreamsFrameOfItsIndex) {
  for (const auto& [scene, most_bytes] : {std::pair<const char*, std::size_t>{"sky", 51000}, {"bars", 34000}}) {
    const std::string out = path(std::string("frames_") + scene), raw = path(std::string(scene) + ".raw");
    const Result r = simhost({"run", "--scene", scene, "--frames", "40", "--out", out, "--raw", raw, "--quiet"});
    ASSERT_EQ(0, r.status) << r.err;
    const std::string grey = slurp(raw);
    ASSERT_EQ(40 * kSamples, grey.size());
    for (std::size_t f = 0; f < 40; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame_%06zu.png", f);
      const Png p = read_png(out + name);
      ASSERT_EQ(kSamples, p.pixels.size()) << scene << name;
      EXPECT_EQ(0, std::memcmp(p.pixels.data(), grey.data() + f * kSamples, kSamples)) << scene << name;
      EXPECT_LE(slurp(out + name).size(), most_bytes) << scene << name;
    }
  }
}

// ---- Outputs that are not plain files ----------------------------------------------

bool is_link(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A symbolic link is followed: its target gets the output, the link stays.
TEST_F(SimhostOutputs, OutputsThroughSymbolicLinksReplaceTheirTargets) {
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
TEST_F(SimhostOutputs, RawIntoACharacterDeviceWritesIntoIt) {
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
TEST_F(SimhostOutputs, RawIntoAFifoReachesItsReader) {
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
TEST_F(SimhostOutputs, RawOnStandardOutputKeepsTheSummaryOut) {
  const Result r = simhost({"run", "--scene", "bars", "--frames", "2", "--raw", "/dev/stdout", "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.err.rfind("simhost run: 2 frames from scene bars", 0)) << r.err;
  ASSERT_EQ(0, simhost({"run", "--scene", "bars", "--frames", "2", "--raw", path("plain.raw")}).status);
  EXPECT_EQ(slurp(path("plain.raw")), r.out);
}

// "-" is standard output for --raw, as it is standard input for --input: the
// stream holds the frames alone, the summary goes to standard error, and no
// file named "-" appears.
TEST_F(SimhostOutputs, RawDashIsStandardOutput) {
  const Result r = simhost({"run", "--scene", "bars", "--frames", "2", "--raw", "-", "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.err.rfind("simhost run: 2 frames from scene bars", 0)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("raw stream   standard output (163,840 bytes)")) << r.err;
  ASSERT_EQ(0, simhost({"run", "--scene", "bars", "--frames", "2", "--raw", path("plain.raw")}).status);
  EXPECT_EQ(slurp(path("plain.raw")), r.out);
  EXPECT_EQ(std::vector<std::string>{"plain.raw"}, list_dir(dir_)) << "no file named '-'";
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
  // simhost's libdeflate, found first in lib/ through the library path.
  const std::string deflate_library = library_of(reinterpret_cast<const void*>(&libdeflate_alloc_compressor));
  ASSERT_FALSE(deflate_library.empty());
  spill(path("lib/" + base_name(deflate_library)), slurp(deflate_library));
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
        RefusalCase{"SheetIsALibraryTheRunMaps", {"run", "--frames", "1", "--sheet", "lib/libdeflate.so.0"},
                    "the contact sheet lib/libdeflate.so.0 is the library @/lib/libdeflate.so.0, which the run maps\n"},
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
TEST_F(SimhostOutputs, AFileOnStandardInputIsNeverAnOutput) {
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
TEST_F(SimhostOutputs, ReplacedFilesKeepTheirModeOwnerAndGroup) {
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
TEST_F(SimhostOutputs, TargetsTheUserMayNotWriteAreRefused) {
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

TEST_F(SimhostOutputs, RawToASocketOnStandardOutputReachesItsReader) {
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
TEST_F(SimhostOutputs, ACommitThatFailsReplacesNothingAndPrintsNoSummary) {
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
TEST_F(SimhostOutputs, ASummaryThatCannotBeWrittenPutsTheReplacedFilesBack) {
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

// ---- What --out holds --------------------------------------------------------------------

// Only simhost's own earlier frames go: a file that merely has a frame's
// name, and a directory of such a name, stay.
TEST_F(SimhostOutputs, FilesThatOnlyLookLikeFramesStay) {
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
TEST_F(SimhostOutputs, ADirectoryInTheWayOfAnOutputIsRefusedBeforeTheRun) {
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
TEST_F(SimhostOutputs, OutputNamesUpToTheSystemsLimitWork) {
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

// ---- Modes kept by a user who is not root ---------------------------------------------------

// Set-user-ID and set-group-ID bits of a replaced file stay when the user
// replacing it owns it and is in its group.
TEST_F(SimhostOutputs, SetIdBitsStayForTheFilesOwner) {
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

// ---- The lock of --out ------------------------------------------------------------------

// A file at the lock's name that simhost did not make (a hard link to a
// user's file, a user's own file, a symbolic link) is neither written nor
// removed: the run is refused before anything is written.
TEST_F(SimhostOutputs, ALockNameThatSimhostDidNotMakeIsLeftAlone) {
  struct Case {
    const char* name;
    int (*make)(const char* user_file, const char* lock);
    const char* message;
  };
  const Case cases[] = {
      {"hard link", [](const char* f, const char* l) { return ::link(f, l); }, "is not a lock file simhost made"},
      {"symbolic link", [](const char* f, const char* l) { return ::symlink(f, l); }, "is a symbolic link"},
      {"user's file", [](const char* f, const char* l) { return ::rename(f, l); }, "is not a lock file simhost made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_tree(path("o"));
    ::mkdir(path("o").c_str(), 0777);
    spill(path("precious.txt"), "precious");
    ASSERT_EQ(0, c.make(path("precious.txt").c_str(), path("o/.simhost.lock").c_str()));
    const Result r = simhost({"run", "--frames", "2", "--out", path("o"), "--quiet"});
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_TRUE(contains_in_order(r.err, "simhost: error: cannot lock .*o: .*o/.simhost.lock ")) << r.err;
    EXPECT_TRUE(contains_in_order(r.err, c.message)) << r.err;
    EXPECT_EQ(std::vector<std::string>{".simhost.lock"}, list_dir(path("o")));
    const std::string kept = ::access(path("precious.txt").c_str(), F_OK) == 0 ? path("precious.txt") : path("o/.simhost.lock");
    EXPECT_EQ("precious", slurp(kept));
  }
}

// ---- Durable before reported --------------------------------------------------------------

// Every file is synced before it is renamed into place, and each directory
// that received a name after its renames; --no-sync leaves out exactly that.
TEST_F(SimhostOutputs, EveryFileIsSyncedBeforeItsRenameAndEveryDirectoryAfter) {
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync);
    remove_tree(path("o"));
    ::unlink(path("calls.log").c_str());
    spill(path("g.raw"), "earlier");
    Launch how;
    how.env = shim_environment({"SIMHOST_SHIM_LOG=" + path("calls.log")});
    std::vector<std::string> args = {"run", "--frames", "3", "--out", path("o/new"), "--raw", path("g.raw"), "--quiet"};
    if (!sync) args.push_back("--no-sync");
    ASSERT_EQ(0, simhost(args, how).status);
    std::vector<std::string> calls;
    {
      std::ifstream log(path("calls.log"));
      for (std::string line; std::getline(log, line);) calls.push_back(line);
    }
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(dir_.c_str(), real));
    const std::string here = real;
    const auto position = [&](const std::string& line) {
      return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), line) - calls.begin());
    };
    std::size_t renames = 0, last_rename = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind("rename ", 0) != 0) continue;
      ++renames;
      last_rename = i;
      const std::string from = calls[i].substr(7, calls[i].find(' ', 7) - 7);
      const std::string synced = "fsync " + here + from.substr(dir_.size());
      if (sync) {
        EXPECT_LT(position(synced), i) << from << " synced before its rename";
      } else {
        EXPECT_EQ(calls.size(), position(synced)) << from;
      }
    }
    EXPECT_EQ(5u, renames) << "three frames, the sheet and the raw stream";
    for (const std::string& dir : {here + "/o/new", here + "/o", here}) {
      if (sync) {
        EXPECT_GT(position("fsync " + dir), last_rename) << dir << " synced after the renames";
        EXPECT_LT(position("fsync " + dir), calls.size()) << dir;
      } else {
        EXPECT_EQ(calls.size(), position("fsync " + dir)) << dir;
      }
    }
  }
}

// ---- The plug-in's own output ----------------------------------------------------------------

// What a plug-in prints on its standard output reaches standard error: the
// raw stream on standard output holds the frames alone.
TEST_F(SimhostOutputs, WhatThePluginPrintsNeverReachesTheRawStream) {
  spill(path("three.raw"), three_frames());
  const Result r = simhost({"run", "--plugin", faulty_plugin("run_prints"), "--input", path("three.raw"), "--raw",
                            "-", "--quiet"});
  EXPECT_EQ(0, r.status) << r.err;
  ASSERT_EQ(3 * kSamples, r.out.size());
  for (std::size_t frame = 0; frame < 3; ++frame) {
    for (std::size_t i = 0; i < kSamples; i += 997) {
      EXPECT_EQ(expected_grey(frame, i), static_cast<unsigned char>(r.out[frame * kSamples + i])) << frame << " " << i;
    }
  }
  EXPECT_TRUE(contains_in_order(r.err, "run 1 of the plug-in\nrun 2 of the plug-in\nrun 3 of the plug-in\n")) << r.err;
}

}  // namespace
