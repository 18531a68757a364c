// simhost's command line end to end: every refusal with its status and its
// one line, the help, the version, the summary, and how a plug-in is named.
#include "simhost_session.hpp"

namespace {

using namespace simhost_test;

// An empty fixture: the tests below take their test directory and the simhost launch helpers from
// SimhostTest, under a suite name of their own.
class SimhostCommandLine : public SimhostTest {};

// Every failure: status, one line on stderr, and no output left behind. The
// status is 2 for all that is refused before the first hook call (the
// command line, the plug-in, the input, the outputs), 1 for a run that
// started and failed.
struct FailureCase {
  // Serves as the gtest test name through the naming lambda of the instantiation and as the
  // printed form through PrintTo, so each must be unique and made only of letters, digits and
  // underscores.
  const char* name;
  // An empty list launches simhost with no arguments at all, which is how NoCommand is reached.
  std::vector<std::string> args;  // "@" is replaced by the test directory
  int input;                      // 0: none; 1: a frame and a half on standard input
  // Compared with the process's exit status; when it differs, the test prints stderr so the
  // unexpected message shows.
  int status;
  // Matched by contains_in_order against the whole of stderr; since stderr must end in its only
  // newline, a piece ending in "\n" pins the message to the end of the line, as InputOfWrongSize
  // does.
  const char* message;            // pieces of the stderr line, ".*" between them
};

// gtest calls this to print a parameter, so a failing case is reported by its name rather than as
// the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// One test body, run once for each FailureCase of the instantiation below, with the case taken
// from GetParam.
class SimhostFailure : public SimhostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SimhostFailure, OneLineNonZeroStatusNothingWritten) {
  const FailureCase& c = GetParam();
  // A thousand bytes is less than one frame, so this file is never a whole number of frames; its
  // non-zero bytes let the last check see that no run truncated or rewrote it.
  spill(path("odd.raw"), std::string(1000, '\x01'));
  // Read by EmptyInput, which must be refused as empty rather than read as zero frames.
  spill(path("empty.raw"), "");
  // A regular file where a directory is expected, for OutIsAFile and for OutUnderAFile, whose
  // directory would have to be created inside it.
  spill(path("plain.txt"), "not a directory");
  // Exists but cannot be loaded as a shared object, unlike the missing nowhere.so, yet both cases
  // expect the same "cannot load plug-in" message.
  spill(path("fake.so"), "not a shared object");
  // One whole frame and a single byte more: the 327,681 bytes InputOfAFrameAndAByte expects to see
  // reported with "1 frame and 1 byte over".
  spill(path("frame-and-a-byte.raw"), std::string(kFrameBytes + 1, '\0'));
  // The relative target resolves against the link's own directory, so --raw through this link
  // names the --input file under another spelling.
  ASSERT_EQ(0, ::symlink("odd.raw", path("link-to-odd.raw").c_str()));
  // This link dangles, since kept holds no frame file: RawIsAFrameThroughALink must be refused
  // from the name the link points to, not from an existing file.
  ASSERT_EQ(0, ::symlink("kept/frame_000001.png", path("link-to-frame").c_str()));
  ::mkdir(path("kept").c_str(), 0777);
  // kept plays an --out that already exists; its one file must outlive every refused run.
  spill(path("kept/keep.txt"), "keep me");
  // Taken after all the fixtures are made, so the comparison at the end catches any file or
  // directory a refused run creates or removes, such as a new d or a staged file.
  const std::vector<std::string> before = list_dir(dir_);

  std::vector<std::string> args;
  // Each "@" becomes the test directory, so the cases can name paths inside it.
  for (const std::string& a : c.args) args.push_back(expand(a));
  // With 327,680-byte frames a frame and a half is 491,520 bytes, the figure ShortLastFrame
  // expects for standard input.
  const std::string input = c.input == 1 ? std::string(kFrameBytes + kFrameBytes / 2, '\0') : "";
  const Result r = simhost(args, input);

  EXPECT_EQ(c.status, r.status) << r.err;
  // Nothing may reach standard output, not even part of a summary, for any refusal or failed run.
  EXPECT_EQ("", r.out);
  ASSERT_FALSE(r.err.empty());
  // The first newline must be the last character: with no newline find gives npos, and with two it
  // stops at the first, so either fails.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "exactly one line: " << r.err;
  // rfind from position 0 can only match at 0, so this is a starts-with test for the error prefix.
  EXPECT_EQ(0u, r.err.rfind("simhost: error: ", 0)) << r.err;
  EXPECT_TRUE(contains_in_order(r.err, c.message)) << r.err;
  // list_dir is compared whole, so an extra part file, a lock file or a created --out directory
  // all show.
  EXPECT_EQ(before, list_dir(dir_)) << "nothing created or removed in the test directory";
  // An existing --out keeps exactly its own file after a refusal: no frame, sheet or lock file is
  // left there.
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, list_dir(path("kept")));
  // Covers the cases that name odd.raw as --raw or --sheet: the refusal must come before the file
  // is opened for writing.
  EXPECT_EQ(std::string(1000, '\x01'), slurp(path("odd.raw"))) << "the input is untouched";
}

// Every case expects status 2 except HookBreaksTheListContract, the only one that reaches a hook
// call and so fails with 1. Inside a message ".*" lets the test-directory prefix vary.
// FramesBeyondTheirType passes one more than the largest 64-bit unsigned value and the seed case a
// far larger one; both report the same bound. The lambda names each test after its case.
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

// --help exits 0 and must mention both commands, the input and output options, the scenes sky and
// ramp, and the lines explaining the exit statuses.
TEST_F(SimhostCommandLine, HelpDescribesTheCommands) {
  const Result r = simhost({"--help"});
  EXPECT_EQ(0, r.status);
  // Each entry is looked for anywhere in stdout, so order and layout are free; the missing entry
  // is printed when a check fails.
  for (const char* word : {"simhost run", "simhost check", "--scene", "--input", "--every", "--raw", "sky", "ramp",
                           "2 refused before the run started", "1 the run failed", "141 without a message"}) {
    EXPECT_NE(std::string::npos, r.out.find(word)) << word;
  }
}

// A plug-in named without a slash is the file of that name in the working
// directory when there is one.
TEST_F(SimhostCommandLine, PluginInTheWorkingDirectoryIsThatFile) {
  // The plug-in is copied under a name of its own into the test directory, so that is the only
  // place it can be found.
  spill(path("myplug.so"), slurp(ZENTOR_PLUGIN_FILE));
  Launch how;
  // simhost runs with the test directory as working directory, where a bare plug-in name is looked
  // for first.
  how.cwd = dir_;
  const Result r = simhost({"run", "--frames", "2", "--plugin", "myplug.so", "--quiet"}, how);
  ASSERT_EQ(0, r.status) << r.err;
  // The bare name comes back as ./myplug.so in the summary; with no --scene or --seed given, the
  // summary names scene sky and seed 1.
  EXPECT_NE(std::string::npos, r.out.find("2 frames from scene sky, seed 1 through ./myplug.so\n")) << r.out;
  const Result c = simhost({"check", "--plugin", "myplug.so"}, how);
  EXPECT_EQ(0, c.status) << c.out;
  // check's first line names the same resolved path, so both commands resolve a bare name alike.
  EXPECT_EQ(0u, c.out.rfind("simhost check: ./myplug.so\n", 0)) << c.out;
  // A system library of the name, found on the library path, is named so.
  const Result z = simhost({"check", "--plugin", "libz.so.1"}, how);
  // libz.so.1 loads but is no plug-in, so check reports on standard output and exits 1, where run
  // refuses the same library with 2.
  EXPECT_EQ(1, z.status);
  EXPECT_TRUE(contains_in_order(z.out, "simhost check: libz.so.1 (found on the library path: .*libz.so.1)\n")) << z.out;
}

// Both spellings of check's help must print the same kind of text and exit 0.
TEST_F(SimhostCommandLine, HelpOfEachCommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"check", "--help"}, {"help", "check"}}) {
    const Result r = simhost(args);
    EXPECT_EQ(0, r.status);
    // Check's help starts with its usage line and lists only its own options: --scene, a run
    // option, must be absent.
    EXPECT_EQ(0u, r.out.rfind("usage: simhost check [--plugin PATH] [--timeout S]\n", 0)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("--timeout S")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("this model's extras")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("--scene")) << "the run options: " << r.out;
  }
  // run --help, help run and a bare help all show the run options.
  for (const auto& args : std::vector<std::vector<std::string>>{{"run", "--help"}, {"help", "run"}, {"help"}}) {
    const Result r = simhost(args);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("--scene")) << r.out;
  }
  // Help for a command that does not exist is refused with 2, like other command-line errors.
  EXPECT_EQ(2, simhost({"help", "frob"}).status);
}

TEST_F(SimhostCommandLine, SummaryCountsInTheSingularAndReportsSceneTimeAndSlowestStep) {
  // A single frame written to a new directory d, with the progress output off.
  const Result r = simhost({"run", "--frames", "1", "--out", path("d"), "--quiet"});
  ASSERT_EQ(0, r.status) << r.err;
  // With one frame every count is in the singular: "1 frame", "1 PNG file".
  EXPECT_NE(std::string::npos, r.out.find("simhost run: 1 frame from scene sky")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("frames       1 PNG file in ")) << r.out;
  // With no --every, every frame is written: one in 1.
  EXPECT_NE(std::string::npos, r.out.find("(1 frame, one in 1)")) << r.out;
  // With a single step the slowest can only be step 0; the ".*" pieces leave the timings free.
  EXPECT_TRUE(contains_in_order(r.out, "p99 .* us, slowest .* us (step 0)")) << r.out;
  // The wall time is reported with the share spent rendering the scene named apart.
  EXPECT_TRUE(contains_in_order(r.out, "overall (.* s wall, .* s of it rendering the scene)")) << r.out;
  spill(path("in.raw"), three_frames());
  // From an input file and without --out, the summary counts the file's three frames and reports
  // time spent reading the input instead of rendering.
  const Result f = simhost({"run", "--input", path("in.raw"), "--quiet"});
  EXPECT_NE(std::string::npos, f.out.find("3 frames from")) << f.out;
  EXPECT_NE(std::string::npos, f.out.find("s of it reading the input)")) << f.out;
}

// ---- Version ---------------------------------------------------------------------------------

// --version names the processor level the conversion core runs on this
// processor, as the core itself tells it.
TEST_F(SimhostCommandLine, VersionNamesTheProcessorLevel) {
  const Result r = simhost({"--version"});
  EXPECT_EQ(0, r.status);
  // --version writes nothing to stderr.
  EXPECT_EQ("", r.err);
  // Checked as a prefix, so any 1.x version passes.
  EXPECT_EQ(0u, r.out.rfind("simhost 1.", 0)) << r.out;
  // The expected level comes from the palvex core linked into this test, so the check holds only
  // when the test and simhost run on the same processor with the same core.
  const std::string tail = std::string(" (processor level ") + palvex::active_level_name() + ")\n";
  // Makes sure the output is longer than the tail before substr; a start position past the end
  // would make substr throw.
  ASSERT_GT(r.out.size(), tail.size());
  EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size())) << r.out;
}

// A signal ends a check whose plug-in hangs while it loads: status 128 + N.

}  // namespace
