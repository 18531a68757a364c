// simhost's parts on their own: frame reader, statistics, contact sheet,
// output files, scenes, bus lists and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <csignal>

#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include "command_line.hpp"
#include "common/error.hpp"
#include "common/file_paths.hpp"
#include "common/text.hpp"
#include "inputs/frame_reader.hpp"
#include "inputs/scene.hpp"
#include "outputs/contact_sheet.hpp"
#include "outputs/output_stream.hpp"
#include "outputs/png_frame_pool.hpp"
#include "outputs/png_writer.hpp"
#include "outputs/staged_files.hpp"
#include "plugin/bus.hpp"
#include "plugin/child_process.hpp"
#include "plugin/plugin.hpp"
#include "run/run_outputs.hpp"
#include "run/stats.hpp"

namespace simhost {
namespace {

// ---- Frame reader -------------------------------------------------------------

struct ReadCase {
  // Length of the generated stream in bytes: a small multiple of kInputFrameBytes, off by at most
  // a few bytes.
  std::size_t bytes;
  std::size_t frames;     // whole frames delivered before the end or the error
  const char* error;      // substring of the error, or null for a valid stream
};

// Names a case by its byte count in gtest's output instead of the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class FrameReading : public ::testing::TestWithParam<ReadCase> {};

// The reader is driven to the end or to its first error; the frames delivered must match both the
// case and the reader's own count.
TEST_P(FrameReading, SplitsWholeFramesAndRefusesTheRest) {
  const ReadCase c = GetParam();
  std::vector<unsigned char> stream(c.bytes);
  // 327,680 is a multiple of 256, so i * 13 alone would give every frame the same bytes; adding
  // the frame index makes frame k start with byte k, so a frame read from the wrong offset fails
  // the comparison.
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<unsigned char>(i * 13 + i / kInputFrameBytes);
  MemorySource source(stream.data(), stream.size());
  // The name given here must appear in every error the reader throws.
  FrameReader reader(source, "test stream");
  std::vector<unsigned char> frame(kInputFrameBytes);
  std::size_t delivered = 0;
  std::string error;
  // A refusal comes as a HostError that ends the loop; frames delivered before it stay counted.
  try {
    // next fills the buffer with one frame and returns false at a clean end of the stream.
    while (reader.next(frame.data())) {
      // Each frame holds exactly its own bytes of the stream.
      ASSERT_EQ(0, std::memcmp(frame.data(), stream.data() + delivered * kInputFrameBytes, kInputFrameBytes));
      ++delivered;
    }
  } catch (const HostError& e) {
    error = e.what();
  }
  EXPECT_EQ(c.frames, delivered);
  // frames_read counts only whole frames, so it matches delivered even when the stream ends in a
  // partial one.
  EXPECT_EQ(c.frames, reader.frames_read());
  if (c.error == nullptr) {
    EXPECT_EQ("", error);
    // check_input_size must accept exactly the sizes the reader streams without error and refuse
    // all the others.
    EXPECT_NO_THROW(check_input_size(c.bytes, "x"));
  } else {
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    EXPECT_NE(std::string::npos, error.find("test stream")) << error;
    EXPECT_THROW(check_input_size(c.bytes, "x"), HostError);
  }
}

// An empty stream is refused rather than read as zero frames, and a partial tail names its length,
// the frame size and the whole frames before it: 3 frames and 4 bytes reads three frames, then
// fails "after 3 whole frames". Names come out as, say, 327680_bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameReading,
    ::testing::Values(ReadCase{0, 0, "holds no 327,680-byte frame"}, ReadCase{1, 0, "1 of 327,680 bytes after 0 whole"},
                      ReadCase{kInputFrameBytes - 1, 0, "327,679 of 327,680"}, ReadCase{kInputFrameBytes, 1, nullptr},
                      ReadCase{kInputFrameBytes + 1, 1, "1 of 327,680 bytes after 1 whole"},
                      ReadCase{3 * kInputFrameBytes, 3, nullptr},
                      ReadCase{3 * kInputFrameBytes + 4, 3, "after 3 whole frames"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::to_string(info.param.bytes) + "_bytes"; });

// A path that does not exist and a directory are both refused when opened.
TEST(FrameReading, MissingFileAndDirectoryAreRefused) {
  EXPECT_THROW(open_frame_input("/nonexistent/frames.raw"), HostError);
  EXPECT_THROW(open_frame_input("/"), HostError);
}

// A regular file's size is judged when it is opened, before any frame is read: 1,000 bytes is no
// whole number of frames.
TEST(FrameReading, RegularFileOfWrongSizeIsRefusedOnOpen) {
  const std::string path = ::testing::TempDir() + "simhost_core_test_odd.raw";
  {
    std::ofstream f(path, std::ios::binary);
    // Written in an inner scope, so the stream is flushed and closed before the file is opened for
    // reading.
    f << std::string(1000, 'x');
  }
  try {
    open_frame_input(path);
    // Reached only if open_frame_input accepted the file.
    FAIL() << "no error";
  } catch (const HostError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("1,000 bytes, not a whole number")) << e.what();
  }
  std::remove(path.c_str());
}

// ---- Statistics ------------------------------------------------------------------

TEST(Stats, MedianAndNearestRankP99) {
  struct Case {
    std::vector<double> samples;
    double median, p99, mean;
  };
  std::vector<double> hundred;
  // Descending on purpose: summarize must sort before taking the median and the rank.
  for (int i = 100; i >= 1; --i) hundred.push_back(i);  // 1..100, unsorted
  std::vector<double> two_hundred;
  for (int i = 1; i <= 200; ++i) two_hundred.push_back(i);
  // Traced: {4, 1, 3} sorts to 1, 3, 4, median 3, and the p99 rank ceil(0.99 * 3) = 3 picks 4; {4,
  // 1, 3, 2} has median (2 + 3) / 2 = 2.5 and rank ceil(3.96) = 4. The empty set must give zeros
  // throughout, not a division by zero.
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{7}, 7, 7, 7},
      {{4, 1, 3}, 3, 4, 8.0 / 3.0},
      {{4, 1, 3, 2}, 2.5, 4, 2.5},
      {hundred, 50.5, 99, 50.5},       // rank ceil(99) = 99
      {two_hundred, 100.5, 198, 100.5},  // rank ceil(198) = 198
  };
  for (const Case& c : cases) {
    const TimingSummary s = summarize(c.samples);
    // count is the number of samples given.
    EXPECT_EQ(c.samples.size(), s.count);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so a mean of 8/3 need not match bit
    // for bit.
    EXPECT_DOUBLE_EQ(c.median, s.median);
    EXPECT_DOUBLE_EQ(c.p99, s.p99);
    EXPECT_DOUBLE_EQ(c.mean, s.mean);
  }
}

// ---- Contact sheet ---------------------------------------------------------------

std::vector<std::uint8_t> flat_frame(std::uint8_t value) { return std::vector<std::uint8_t>(kGreyFrameBytes, value); }

// The expected lists follow keeping every frame until the sheet is full, then doubling the stride
// and keeping only multiples of it: with capacity 4 and ten frames, 0 to 3 fill it, index 4 leaves
// 0, 2, 4, and index 8 leaves 0, 4, 8, while 9 is off the stride.
TEST(ContactSheet, KeepsEvenlySpreadFramesOfARunOfUnknownLength) {
  struct Case {
    std::size_t capacity, offered;
    std::vector<std::size_t> kept;
  };
  const Case cases[] = {
      {4, 3, {0, 1, 2}},
      {4, 4, {0, 1, 2, 3}},
      {4, 10, {0, 4, 8}},        // stride doubled twice
      {4, 17, {0, 8, 16}},
      {16, 50, {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48}},
  };
  for (const Case& c : cases) {
    ContactSheet sheet(c.capacity);
    // All frames are alike, since only which indices are kept is under test.
    const std::vector<std::uint8_t> frame = flat_frame(1);
    for (std::size_t i = 0; i < c.offered; ++i) sheet.offer(i, frame.data());
    EXPECT_EQ(c.kept, sheet.kept_indices()) << c.capacity << " / " << c.offered;
    // However many frames come, the sheet never holds more than its capacity.
    EXPECT_LE(sheet.kept_indices().size(), c.capacity);
  }
}

// Three frames on a sheet two frames wide fill one row and start a second; 4-pixel gutters
// surround and separate the 320 by 256 frames, giving 652 by 524.
TEST(ContactSheet, LaysFramesOutInAGridWithGutters) {
  ContactSheet sheet(16, 2);
  std::vector<std::uint8_t> a = flat_frame(10), b = flat_frame(20), c = flat_frame(30);
  // Single marked pixels at opposite corners show each frame is placed without a shift or a flip.
  a[0] = 200;                      // top-left pixel of the first frame
  c[kGreyFrameBytes - 1] = 250;    // bottom-right pixel of the third
  sheet.offer(0, a.data());
  sheet.offer(1, b.data());
  sheet.offer(2, c.data());
  const GreyImage img = sheet.compose();
  ASSERT_EQ(2 * 320 + 3 * 4, img.width);
  ASSERT_EQ(2 * 256 + 3 * 4, img.height);
  // Pixels are stored row by row, width bytes per row.
  auto at = [&](int x, int y) { return img.pixels[static_cast<std::size_t>(y * img.width + x)]; };
  // Gutters are grey 96 at the sheet's edge, between cells and in empty cells.
  EXPECT_EQ(96, at(0, 0));                 // gutter
  EXPECT_EQ(200, at(4, 4));                // first frame, top-left
  // The first frame covers x 4 to 323 and y 4 to 259, so this is its bottom-right pixel, still the
  // flat 10.
  EXPECT_EQ(10, at(4 + 319, 4 + 255));
  EXPECT_EQ(96, at(324, 4));               // gutter between columns
  // The second column starts after the first frame and one gutter: 4 + 320 + 4 = 328.
  EXPECT_EQ(20, at(328, 4));               // second frame
  // The second row starts at 4 + 256 + 4 = 264.
  EXPECT_EQ(30, at(4, 264));               // third frame, second row
  EXPECT_EQ(250, at(4 + 319, 264 + 255));
  EXPECT_EQ(96, at(328, 264));             // empty cell stays gutter grey
  // A sheet offered no frames composes to an image of width 0.
  EXPECT_EQ(0, ContactSheet().compose().width);
}

// ---- Output files ------------------------------------------------------------------

bool exists(const std::string& path) {
  // stat follows symbolic links, so a link whose target is missing counts as missing.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(StagedFiles, CommitRenamesAndDiscardRemovesEverythingItMade) {
  // The process id keeps concurrent runs of the test from sharing directories.
  const std::string root = ::testing::TempDir() + "simhost_outputs_" + std::to_string(::getpid());
  const std::string dir = root + "/a/b";
  std::string temp;
  {
    StagedFiles files;
    // root, root/a and root/a/b are all new here, so a discard must remove all three.
    files.ensure_directory(dir);
    EXPECT_TRUE(exists(dir));
    temp = files.stage(dir + "/x.png").path;
    // The staged file is a hidden name beside its target, carrying run_identity(), so the commit
    // is a rename within one directory.
    EXPECT_EQ(dir + "/.x.png.simhost-" + run_identity() + "-1.part", temp);
    // The temporary stream is closed at the end of the statement, before the files object goes out
    // of scope.
    std::ofstream(temp) << "data";
  }  // no commit
  // Leaving the scope without a commit removes the staged file.
  EXPECT_FALSE(exists(temp));
  // The directories the object created go too, up to root itself.
  EXPECT_FALSE(exists(root)) << "directories created by the run are removed";

  {
    StagedFiles files;
    files.ensure_directory(dir);
    temp = files.stage(dir + "/x.png").path;
    std::ofstream(temp) << "data";
    // commit renames the staged file onto x.png; settle then keeps it, which the undo test below
    // relies on.
    files.commit();
    files.settle();
  }
  EXPECT_FALSE(exists(temp));
  EXPECT_TRUE(exists(dir + "/x.png"));
  // The committed file and the three directories are removed by hand, deepest first, since rmdir
  // only removes empty directories.
  std::remove((dir + "/x.png").c_str());
  ::rmdir(dir.c_str());
  ::rmdir((root + "/a").c_str());
  ::rmdir(root.c_str());
}

// ---- PNG frames --------------------------------------------------------------------

std::string slurp_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes an 8-bit grey PNG with libpng, the reference decoder; empty when
// libpng refuses it or it is anything else.
std::vector<unsigned char> decode_grey_png(const std::string& png, int width, int height) {
  png_image image;
  // libpng's simplified reading API expects a zeroed png_image with its version set before
  // begin_read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // Format and size are judged from the header read so far; the read is finished either way before
  // a wrong image is turned into an empty result.
  const bool grey = image.format == PNG_FORMAT_GRAY && static_cast<int>(image.width) == width &&
                    static_cast<int>(image.height) == height;
  // PNG_IMAGE_SIZE gives the buffer for the image in its own format: width times height bytes for
  // 8-bit grey.
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) || !grey) return {};
  return pixels;
}

// Images that take the filter and the deflate through their cases: flat
// (long runs), every byte value and every left-to-right step (wrapping
// differences), noise (stored blocks beat Huffman codes), one row, one
// column, and a frame of the camera's size.
struct ImageCase {
  const char* name;
  int width, height;
  int kind;  // 0 flat 255, 1 ramp of every value, 2 noise, 3 stripes
};

// The generator starts from the same state on every call and advances once per pixel whatever the
// kind, so a second call gives identical pixels, which the pool tests rely on to rebuild their
// expectations.
std::vector<std::uint8_t> image_pixels(const ImageCase& c) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < p.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    switch (c.kind) {
      case 0: p[i] = 255; break;
      // 7 is odd, so any 256 consecutive pixels take every byte value, and neighbours differ by 7
      // modulo 256, wrapping at 255; i / 320 shifts each 320-pixel row by one more.
      case 1: p[i] = static_cast<std::uint8_t>(i * 7 + i / 320); break;
      // Noise takes the state's top byte.
      case 2: p[i] = static_cast<std::uint8_t>(state >> 24); break;
      // Runs of three pixels alternate between 0 and 255.
      default: p[i] = (i / 3) % 2 == 0 ? 0 : 255; break;
    }
  }
  return p;
}

class PngEncoding : public ::testing::TestWithParam<ImageCase> {};

TEST_P(PngEncoding, LibpngDecodesThePixelsBack) {
  const ImageCase c = GetParam();
  const std::vector<std::uint8_t> pixels = image_pixels(c);
  // The result is checked through the independent libpng decoder; an empty decode from a refused
  // file fails the equality.
  const std::vector<unsigned char> png = encode_grey_png(pixels.data(), c.width, c.height, "x.png");
  const std::vector<unsigned char> decoded = decode_grey_png(std::string(png.begin(), png.end()), c.width, c.height);
  EXPECT_EQ(pixels, decoded);
  // The reused-buffer form gives the same bytes, also into a buffer that
  // held a larger image.
  std::vector<unsigned char> again(500000, 0xAB);
  // The buffer starts larger than the result and full of filler, so equality means the encoder
  // sized it to the new image and overwrote every byte it kept.
  encode_grey_png(pixels.data(), c.width, c.height, "x.png", again);
  EXPECT_EQ(png, again);
}

// Degenerate shapes, a single pixel, a single row and a single column, run beside the 320 by 256
// frame size and a 1300 by 524 image.
INSTANTIATE_TEST_SUITE_P(Images, PngEncoding,
                         ::testing::Values(ImageCase{"flat", 320, 256, 0}, ImageCase{"every_value", 320, 256, 1},
                                           ImageCase{"noise", 320, 256, 2}, ImageCase{"stripes", 320, 256, 3},
                                           ImageCase{"one_row", 1000, 1, 2}, ImageCase{"one_column", 1, 700, 1},
                                           ImageCase{"one_pixel", 1, 1, 2}, ImageCase{"sheet_sized", 1300, 524, 1}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// Frames of every kind, written through a pool of `workers` into files
// created beforehand (as staged files are); the files' bytes, in order.
std::vector<std::string> pool_frames(const std::string& dir, unsigned workers, int frames) {
  ::mkdir(dir.c_str(), 0777);
  std::vector<std::string> paths;
  {
    // Frames go into the pool in order, with the pool sized by the caller.
    PngFramePool pool(workers);
    // The pool runs exactly the number of workers asked for.
    EXPECT_EQ(workers, pool.workers());
    for (int f = 0; f < frames; ++f) {
      // Kinds cycle through flat, ramp, noise and stripes.
      const std::vector<std::uint8_t> pixels = image_pixels(ImageCase{"", 320, 256, f % 4});
      std::vector<std::uint8_t> frame = pixels;
      // Flipping byte f makes frames of the same kind differ, so two frames swapped between files
      // would be caught.
      frame[static_cast<std::size_t>(f)] ^= 0x5A;  // every frame its own
      paths.push_back(dir + "/frame_" + std::to_string(f) + ".png");
      // Each file exists, empty, before the pool writes it, since the pool writes only into files
      // that are already there.
      std::ofstream(paths.back()).close();
      // The second argument is the name errors use; here it is the path itself.
      pool.write(paths.back(), paths.back(), frame.data(), 320, 256);
    }
    // finish completes every frame; the files are read only after the pool is gone.
    pool.finish();
  }
  std::vector<std::string> bytes;
  for (const std::string& path : paths) {
    bytes.push_back(slurp_file(path));
    // Each file is removed once read, so the directory can be removed.
    std::remove(path.c_str());
  }
  ::rmdir(dir.c_str());
  return bytes;
}

TEST(PngFramePool, TheFilesAreTheSameBytesWhateverTheNumberOfWorkers) {
  const std::string root = ::testing::TempDir() + "simhost_png_pool_" + std::to_string(::getpid());
  constexpr int kFrames = 24;  // several times what four workers hold at once
  // The single worker's output is the reference, first checked to decode to the expected pixels.
  const std::vector<std::string> one = pool_frames(root + "_1", 1, kFrames);
  ASSERT_EQ(static_cast<std::size_t>(kFrames), one.size());
  for (int f = 0; f < kFrames; ++f) {
    std::vector<std::uint8_t> expected = image_pixels(ImageCase{"", 320, 256, f % 4});
    expected[static_cast<std::size_t>(f)] ^= 0x5A;
    EXPECT_EQ(expected, decode_grey_png(one[static_cast<std::size_t>(f)], 320, 256)) << "frame " << f;
  }
  // With more workers the files must be the same bytes, not merely decode alike.
  EXPECT_EQ(one, pool_frames(root + "_3", 3, kFrames));
  EXPECT_EQ(one, pool_frames(root + "_8", 8, kFrames));
}

// A frame whose file is gone fails; the error is the earliest failing
// frame's, as writing them one by one would report, and the pool never
// creates a file (a staged file the clean-up removed stays removed).
TEST(PngFramePool, ReportsTheEarliestFailureInFrameOrder) {
  const std::string dir = ::testing::TempDir() + "simhost_png_fail_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0777);
  const std::vector<std::uint8_t> frame = image_pixels(ImageCase{"", 320, 256, 1});
  // Both one worker and several, where frame 9 could be done before frame 5.
  for (const unsigned workers : {1u, 4u}) {
    std::string message;
    std::vector<std::string> made;
    try {
      PngFramePool pool(workers);
      for (int f = 0; f < 12; ++f) {
        const std::string path = dir + "/f" + std::to_string(f) + ".png";
        // Frames 5 and 9 get no file, so both of their writes fail.
        if (f != 5 && f != 9) {  // frames 5 and 9 have no file
          std::ofstream(path).close();
          made.push_back(path);
        }
        // A failed frame need not throw from its own write; the error may come from a later write
        // or from finish, and the catch takes either.
        pool.write(path, "frame " + std::to_string(f), frame.data(), 320, 256);
      }
      pool.finish();
    } catch (const HostError& e) {
      message = e.what();
    }
    // The message starts with frame 5's label, the earliest failing frame, never 9's, whatever
    // order the workers finish in.
    EXPECT_EQ(0u, message.find("cannot write frame 5: ")) << workers << " workers: " << message;
    // The pool did not create the missing files while failing.
    EXPECT_FALSE(exists(dir + "/f5.png"));
    EXPECT_FALSE(exists(dir + "/f9.png"));
    // Files are removed within each pass, since the next pass creates them again.
    for (const std::string& path : made) std::remove(path.c_str());
  }
  ::rmdir(dir.c_str());
}

// Both the file itself and a directory under it are refused as places for a directory.
TEST(StagedFiles, RefusesAPathThroughAFile) {
  const std::string file = ::testing::TempDir() + "simhost_plain_" + std::to_string(::getpid());
  std::ofstream(file) << "x";
  StagedFiles files;
  EXPECT_THROW(files.ensure_directory(file), HostError);
  EXPECT_THROW(files.ensure_directory(file + "/sub"), HostError);
  std::remove(file.c_str());
}

// ---- Scenes ------------------------------------------------------------------------

// A signal model of the same form as the detector's: volts = 0.76 + 2 * P * T / 1e-3.
void linear_signal(float power, float tint, float* electrons, float* volts, float* eta) {
  *eta = 0.5f;
  *electrons = power * tint * 1.0e6f;
  *volts = 0.76f + 2.0f * (*electrons) / 1000.0f;
}

// Volts stay at 0.76 whatever the power, so no gain can be measured and measure must refuse this
// model.
void flat_signal(float, float, float* electrons, float* volts, float* eta) {
  *eta = 0.5f;
  *electrons = 0.0f;
  *volts = 0.76f;
}

// With T = 1e-3, linear_signal gives 1000 * P electrons and 0.76 + 2 * P volts, so the offset is
// the volts at zero power, 0.76, and the gain the volts per unit of power, 2.
TEST(Scenes, MeasuresOffsetAndGainThroughTheSignalModel) {
  const SignalModel m = SignalModel::measure(linear_signal, 1.0e-3f);
  EXPECT_FLOAT_EQ(0.76f, m.offset);
  EXPECT_FLOAT_EQ(2.0f, m.gain);
  EXPECT_THROW(SignalModel::measure(flat_signal, 1.0e-3f), HostError);
}

TEST(Scenes, DeterministicPerSeedInsideTheirVoltageWindow) {
  const SignalModel model = SignalModel::measure(linear_signal, kSceneIntegrationTime);
  // The wrap period comes from the host and is pinned here to within 1e-6 V.
  const double period = ad_wrap_period_volts();
  EXPECT_NEAR(2.683e-3, period, 1e-6);
  for (const SceneInfo& info : scene_catalogue()) {
    // Two scenes with one seed and one with another, each built fresh, so no state carries between
    // them.
    auto a = make_scene(info.name, 5, model);
    auto b = make_scene(info.name, 5, model);
    auto c = make_scene(info.name, 6, model);
    std::vector<float> va(kFrameSamples), vb(kFrameSamples), vc(kFrameSamples), v2(kFrameSamples);
    // Frame 3 of each, and frame 4 of the first after it rendered frame 3.
    a->render(3, va.data());
    b->render(3, vb.data());
    c->render(3, vc.data());
    a->render(4, v2.data());
    EXPECT_EQ(va, vb) << info.name;
    // The noise depends on the seed, and the content on the frame index.
    EXPECT_NE(va, vc) << info.name << ": the seed changes the noise";
    EXPECT_NE(va, v2) << info.name << ": frames move";
    // Every voltage inside the scene's window above a wrap boundary near 1.5 V.
    const double base = std::floor(1.5 / period) * period;
    // (0.1 to 0.9 of one wrap period for the scenes meant to be looked at,
    // 0.05 to 6.05 for the ramp; a little slack for single-precision rounding.)
    const bool ramp = std::string(info.name) == "ramp";
    // base is the largest multiple of the period not above 1.5 V: 1.5 / 2.683e-3 is about 559.08,
    // so base is 559 periods, about 1.4998 V; a sample of any scene but ramp must then lie between
    // 0.09 and 0.91 of a period above it.
    const double low = base + (ramp ? 0.04 : 0.09) * period, high = base + (ramp ? 6.06 : 0.91) * period;
    for (float v : va) {
      ASSERT_TRUE(std::isfinite(v));
      // ASSERT stops at the first sample out of range instead of reporting thousands.
      ASSERT_GE(v, low) << info.name;
      ASSERT_LE(v, high) << info.name;
    }
  }
  // An unknown name is a UsageError, the type the command-line parser throws, not a HostError.
  EXPECT_THROW(make_scene("moon", 1, model), UsageError);
}

// ---- Bus lists ------------------------------------------------------------------------

TEST(Bus, TrafficIsDeterministicAndVaried) {
  // Two calls with the same arguments must give equal records on every bus.
  const BusLists a = make_bus_traffic(9, 4, 3), b = make_bus_traffic(9, 4, 3);
  EXPECT_TRUE(same_records(a.m1553, b.m1553));
  EXPECT_TRUE(same_records(a.can, b.can));
  EXPECT_TRUE(same_records(a.com, b.com));
  std::size_t empty_com = 0, long_com = 0, total = 0;
  // The second argument runs over twelve values, with the third fixed at 3.
  for (std::uint64_t step = 0; step < 12; ++step) {
    const BusLists l = make_bus_traffic(1, step, 3);
    // The 1553 list never grows beyond the third argument.
    EXPECT_LE(l.m1553.size(), 3u);
    total += l.records();
    for (const MsgCom& m : l.com) {
      // Across the twelve calls COM data must sometimes be empty and sometimes longer than 8
      // bytes.
      if (m.data.empty()) ++empty_com;
      if (m.data.size() > 8) ++long_com;
    }
  }
  EXPECT_GT(total, 0u);
  EXPECT_GT(empty_com, 0u);
  EXPECT_GT(long_com, 0u);
}

TEST(Bus, ComparisonsSeeEveryField) {
  BusLists a = make_bus_traffic(2, 3, 3);
  // An extra CAN record makes sure the CAN list is not empty before it is altered.
  a.can.push_back(MsgCAN{7, {1, 2, 3, 4, 5, 6, 7, 8}});
  ASSERT_FALSE(a.m1553.empty());
  ASSERT_FALSE(a.com.empty());
  BusLists b = a;
  // A single bit of byte 31 of the last 1553 record's data must be enough to tell the lists apart.
  b.m1553.back().data[31] ^= 1;
  EXPECT_FALSE(same_records(a.m1553, b.m1553));
  b = a;
  // A longer COM payload with the same leading bytes still differs.
  b.com[0].data.push_back(0);
  EXPECT_FALSE(same_records(a.com, b.com));
  b = a;
  // The channel number is compared, not only the data.
  b.com[0].channel += 1;
  EXPECT_FALSE(same_records(a.com, b.com));
  b = a;
  b.can.back().data[7] = 9;
  EXPECT_FALSE(same_records(a.can, b.can));
  // b.can is one record longer but its shared last record differs, so a is no prefix of it.
  b.can.push_back(a.can.back());
  EXPECT_FALSE(is_prefix(a.can, b.can));
  b = a;
  // Appending to an equal copy does give a prefix.
  b.can.push_back(a.can.back());
  EXPECT_TRUE(is_prefix(a.can, b.can));
  // The empty list is a prefix of any list, but a non-empty list is no prefix of the empty one.
  EXPECT_TRUE(is_prefix(std::vector<MsgCAN>(), a.can));
  EXPECT_FALSE(is_prefix(a.can, std::vector<MsgCAN>()));
}

// The sending hooks' contract as run and check apply it: one record appended
// at the end, the others unchanged.
TEST(Bus, SendingHookFaultNamesWhatTheHookDid) {
  const std::vector<MsgCAN> before = {MsgCAN{1, {1}}, MsgCAN{2, {2}}};
  std::vector<MsgCAN> after = before;
  after.push_back(MsgCAN{});
  // One record appended and the two before it unchanged: no fault, an empty string.
  EXPECT_EQ("", sending_hook_fault(before, after));
  after.push_back(MsgCAN{});
  // Two appended, and in the next case none, each report the count actually appended and the
  // list's size before the call.
  EXPECT_EQ("appended 2 records, not 1, to a list of 2 records", sending_hook_fault(before, after));
  EXPECT_EQ("appended 0 records, not 1, to a list of 2 records", sending_hook_fault(before, before));
  // A shorter list after the call is reported as removal, with both sizes.
  EXPECT_EQ("removed records: a list of 2 records holds 1 after the call",
            sending_hook_fault(before, std::vector<MsgCAN>{before[0]}));
  after = before;
  after[0].data[0] = 9;
  after.push_back(MsgCAN{});
  // The changed first record is reported even though exactly one record was appended.
  EXPECT_EQ("changed records already in the host's list", sending_hook_fault(before, after));
  // A receiving hook must leave the list exactly as it was; swapping two records counts as a
  // change.
  EXPECT_EQ("", receiving_hook_fault(before, before));
  EXPECT_EQ("changed the host's list", receiving_hook_fault(before, std::vector<MsgCAN>{before[1], before[0]}));
}

// ---- Work in a child process --------------------------------------------------------

bool always(const std::string&) { return true; }

// The body runs in a child process; the limit of 60000 is far above what it needs, and always lets
// every announced call go on.
TEST(ChildProcess, ReportsTheAnswerAndTheLastNote) {
  const ChildReport r = run_in_child(
      [](ChildChannel& channel) {
        channel.note("first");
        // A newline in a note becomes a space and only the last note is kept, while the answer
        // keeps its newlines.
        channel.note("second\nline");
        channel.answer("two\nlines");
      },
      60000, always);
  EXPECT_EQ(ChildReport::kAnswered, r.ending);
  EXPECT_EQ("two\nlines", r.answer);
  EXPECT_EQ("second line", r.last_note);
}

TEST(ChildProcess, ReportsACrashOrAnExitWithTheCallItHappenedIn) {
  const ChildReport crash = run_in_child(
      [](ChildChannel& channel) {
        channel.note("run (step 4)");
        std::raise(SIGTERM);  // a signal no sanitizer turns into an exit or an abort
      },
      60000, always);
  // The signal and the note that came before it are both reported.
  EXPECT_EQ(ChildReport::kCrashed, crash.ending);
  EXPECT_EQ(SIGTERM, crash.signal);
  EXPECT_EQ("run (step 4)", crash.last_note);

  const ChildReport exited = run_in_child(
      [](ChildChannel& channel) {
        // After its note the child ends with _exit(3), which skips exit handlers and stdio
        // flushing in the child.
        channel.note("init");
        ::_exit(3);
      },
      60000, always);
  EXPECT_EQ(ChildReport::kExited, exited.ending);
  EXPECT_EQ(3, exited.exit_status);
  EXPECT_EQ("init", exited.last_note);
}

// A child that hangs is ended at the time limit, or at once when it announces
// a call that may not go on.
TEST(ChildProcess, EndsAChildThatHangsOrMayNotGoOn) {
  const auto hang_in_init = [](ChildChannel& channel) {
    channel.note("init");
    // pause waits for a signal forever, so the child only ends when it is killed.
    for (;;) ::pause();
  };
  // With a limit of 200 the hanging child is killed and reported as timed out, its last note
  // telling where it hung.
  const ChildReport timed_out = run_in_child(hang_in_init, 200, always);
  EXPECT_EQ(ChildReport::kTimedOut, timed_out.ending);
  EXPECT_EQ("init", timed_out.last_note);

  std::vector<std::string> seen;
  // The predicate is asked about each note; refusing "init" ends the child at once.
  const ChildReport stopped = run_in_child(hang_in_init, 60000, [&](const std::string& note) {
    seen.push_back(note);
    return note != "init";
  });
  EXPECT_EQ(ChildReport::kStopped, stopped.ending);
  EXPECT_EQ("init", stopped.last_note);
  // The predicate saw exactly one note, once for each note sent.
  EXPECT_EQ(std::vector<std::string>{"init"}, seen);
}

// The expected sizes are the record count times a fixed byte count for each record type, and 0 for
// an empty vector.
TEST(Bus, StorageBytesReadsTheVectorsOwnPointers) {
  std::vector<Msg1553> m(3);
  std::vector<MsgCAN> c(5);
  std::vector<MsgCom> s(2);
  EXPECT_EQ(3u * 66u, storage_bytes(m));
  EXPECT_EQ(5u * 12u, storage_bytes(c));
  EXPECT_EQ(2u * 28u, storage_bytes(s));
  EXPECT_EQ(0u, storage_bytes(std::vector<MsgCAN>()));
}

// ---- Numbers in messages ------------------------------------------------------------

TEST(Text, GroupsDigitsByThousandsAndCountsInTheSingularOrPlural) {
  const struct {
    std::uint64_t n;
    const char* grouped;
  } cases[] = {{0, "0"},           {7, "7"},           {999, "999"},         {1000, "1,000"},
               {81920, "81,920"},  {327680, "327,680"}, {1000000, "1,000,000"},
               {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  // Includes the largest 64-bit unsigned value.
  for (const auto& c : cases) EXPECT_EQ(c.grouped, grouped(c.n)) << c.n;
  // Only a count of exactly 1 takes the singular; 0 takes the plural, and the count itself is
  // grouped, as in 1,001 bytes.
  EXPECT_EQ("1 frame", counted(1, "frame", "frames"));
  EXPECT_EQ("0 frames", counted(0, "frame", "frames"));
  EXPECT_EQ("2 frames", counted(2, "frame", "frames"));
  EXPECT_EQ("1,001 bytes", counted(1001, "byte", "bytes"));
}

// ---- Paths that belong to a run ------------------------------------------------------

TEST(RunOutputs, NamesAFileInSeesThroughLinksAndMissingDirectories) {
  const std::string root = ::testing::TempDir() + "simhost_names_" + std::to_string(::getpid());
  ::mkdir(root.c_str(), 0777);
  ::mkdir((root + "/out").c_str(), 0777);
  // The link dangles, since out holds no frame_000004.png, so the check must go by where the link
  // points, not by an existing file.
  ASSERT_EQ(0, ::symlink("out/frame_000004.png", (root + "/link").c_str()));
  EXPECT_TRUE(names_a_file_in(root + "/out/frame_000000.png", root + "/out", is_frame_name));
  // A "./" in the path does not change the answer.
  EXPECT_TRUE(names_a_file_in(root + "/out/./frame_000000.png", root + "/out", is_frame_name));
  EXPECT_TRUE(names_a_file_in(root + "/link", root + "/out", is_frame_name));
  // new does not exist, yet the name is still judged to be a frame inside it.
  EXPECT_TRUE(names_a_file_in(root + "/new/frame_000001.png", root + "/new", is_frame_name));
  EXPECT_FALSE(names_a_file_in(root + "/frame_000000.png", root + "/out", is_frame_name));
  // frame_12.png fails the frame-name rule.
  EXPECT_FALSE(names_a_file_in(root + "/out/frame_12.png", root + "/out", is_frame_name));
  // Only files directly in the directory count; one in a subdirectory does not.
  EXPECT_FALSE(names_a_file_in(root + "/out/sub/frame_000000.png", root + "/out", is_frame_name));
  ::unlink((root + "/link").c_str());
  ::rmdir((root + "/out").c_str());
  ::rmdir(root.c_str());
}

// The names a run writes, replaces or removes in its --out, and no others.
TEST(RunOutputs, RunFilesInAreTheFramesTheSheetAndTheLock) {
  const std::string root = ::testing::TempDir() + "simhost_run_files_" + std::to_string(::getpid());
  ::mkdir(root.c_str(), 0777);
  // The two lists pin the names by example: a six-digit frame, a seven-digit frame, the sheet and
  // the lock belong to the run; a two-digit frame, a seven-digit name led by a zero, a .bak copy
  // and a .jpg sheet do not.
  const std::vector<std::string> theirs = {"contact_sheet.png", "frame_000003.png", "frame_1234567.png",
                                           ".simhost.lock"};
  const std::vector<std::string> others = {"frame_12.png", "frame_000003.png.bak", "notes.txt", "contact_sheet.jpg",
                                           "frame_0000003.png"};
  // Both lists are created as plain files before the lookup.
  for (const auto* names : {&theirs, &others}) {
    for (const std::string& name : *names) std::ofstream(root + "/" + name) << "x";
  }
  std::vector<std::string> found = run_files_in(root);
  // Both sides are sorted, since run_files_in returns full paths in no promised order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> want;
  for (const std::string& name : theirs) want.push_back(root + "/" + name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, found);
  // A missing directory gives an empty list rather than an error.
  EXPECT_TRUE(run_files_in(root + "/missing").empty());
  for (const auto* names : {&theirs, &others}) {
    for (const std::string& name : *names) ::unlink((root + "/" + name).c_str());
  }
  ::rmdir(root.c_str());
}

// The temporary file that will replace a file is private from staging on,
// before anything is written into it (the replaced file's bits come with the
// commit); a new file's gets the umask's.
TEST(StagedFiles, TheReplacementOfAFileIsCreatedPrivate) {
  const std::string root = ::testing::TempDir() + "simhost_modes_" + std::to_string(::getpid());
  ::mkdir(root.c_str(), 0777);
  const std::string private_file = root + "/private.raw", fresh = root + "/fresh.raw";
  std::ofstream(private_file) << "secret";
  ASSERT_EQ(0, ::chmod(private_file.c_str(), 0600));
  // umask can only be read by setting it, so it is set to 0 and put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  {
    StagedFiles files;
    struct stat st;
    // Staging the replacement of a 0600 file creates the temporary file at once, empty and already
    // 0600.
    const StagedOutput replacement = files.stage(private_file);
    ASSERT_EQ(0, ::stat(replacement.path.c_str(), &st)) << replacement.path;
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0, st.st_size);
    const StagedOutput created = files.stage(fresh);
    ASSERT_EQ(0, ::stat(created.path.c_str(), &st)) << created.path;
    // A new file's temporary gets 0666 less the umask: with a umask of 022 that is 0644.
    EXPECT_EQ(0666u & ~mask, st.st_mode & 07777);
  }  // not committed: the temporary files go, the file stays
  std::ifstream in(private_file);
  EXPECT_EQ("secret", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  ::unlink(private_file.c_str());
  // rmdir succeeds only on an empty directory, so success shows both temporary files are gone.
  EXPECT_EQ(0, ::rmdir(root.c_str())) << "a temporary file was left in " << root;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A committed run that does not settle (its summary failed, a signal came)
// is undone: every replaced file is back with its contents and inode, every
// new file is gone, and nothing of the run is left; a settled one keeps its
// files with the replaced files' permission bits.
TEST(StagedFiles, ACommitIsUndoneUntilTheRunSettles) {
  const std::string root = ::testing::TempDir() + "simhost_undo_" + std::to_string(::getpid());
  ::mkdir(root.c_str(), 0777);
  const std::string old_file = root + "/old.raw", new_file = root + "/new.raw";
  std::ofstream(old_file) << "old contents";
  // The mode must survive both branches, settled or abandoned.
  ASSERT_EQ(0, ::chmod(old_file.c_str(), 0640));
  struct stat before;
  // The inode is kept to prove the abandoned run puts back the very file, not a copy.
  ASSERT_EQ(0, ::stat(old_file.c_str(), &before));
  // The abandoned run comes first; the settled one then starts from the file it restored.
  for (const bool settle : {false, true}) {
    SCOPED_TRACE(settle ? "settled" : "abandoned");
    {
      StagedFiles files;
      std::ofstream(files.stage(old_file).path) << "new contents";
      std::ofstream(files.stage(new_file).path) << "a new file";
      files.commit();
      // Right after commit the new contents are in place, before it is known whether the run
      // settles.
      EXPECT_EQ("new contents", read_all(old_file));
      EXPECT_EQ("a new file", read_all(new_file));
      // Only the settled branch calls settle; in the other, leaving the scope undoes the commit.
      if (settle) files.settle();
    }
    struct stat after;
    ASSERT_EQ(0, ::stat(old_file.c_str(), &after));
    // Either way the file keeps mode 0640: the replacement takes the replaced file's bits.
    EXPECT_EQ(0640u, after.st_mode & 07777);
    if (!settle) {
      EXPECT_EQ("old contents", read_all(old_file));
      EXPECT_EQ(before.st_ino, after.st_ino) << "the very file is back";
      // The file new to this run is gone again.
      EXPECT_NE(0, ::access(new_file.c_str(), F_OK));
    } else {
      EXPECT_EQ("new contents", read_all(old_file));
      EXPECT_EQ("a new file", read_all(new_file));
    }
    // Neither branch may leave a staged file or a saved original in the directory.
    std::vector<std::string> left = entries_of(root);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(settle ? (std::vector<std::string>{"new.raw", "old.raw"}) : std::vector<std::string>{"old.raw"}, left);
  }
  ::unlink(old_file.c_str());
  ::unlink(new_file.c_str());
  EXPECT_EQ(0, ::rmdir(root.c_str()));
}

// A rename that fails midway (its target is a mount point: EBUSY) puts back
// the files already renamed, each the very file it was, and names the file
// that failed. Run in a child with a mount namespace of its own (root only).
TEST(StagedFiles, ARenameThatFailsMidwayPutsBackTheFilesAlreadyRenamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  const std::string root = ::testing::TempDir() + "simhost_midway_" + std::to_string(::getpid());
  ::mkdir(root.c_str(), 0777);
  // source is bind-mounted over mounted.png in the child, so a rename onto mounted.png fails with
  // EBUSY.
  const std::string mounted = root + "/mounted.png", first = root + "/first.raw", source = root + "/source";
  std::ofstream(mounted) << "under the mount";
  std::ofstream(source) << "mounted";
  std::ofstream(first) << "first, old";
  struct stat before;
  ASSERT_EQ(0, ::stat(first.c_str(), &before));
  // The child's exit status says which expectation failed (0: none).
  const pid_t pid = ::fork();
  // The child works in a mount namespace of its own, so the bind mount never appears in the parent
  // and vanishes when the child ends.
  if (pid == 0) {
    // Making every mount private first keeps the bind mount from propagating to other namespaces;
    // any failure here exits with 77, which the parent reads as no namespace support.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    std::string message;
    {
      StagedFiles files;
      std::ofstream(files.stage(mounted).path) << "new sheet";  // staged first: renamed last
      std::ofstream(files.stage(first).path) << "first, new";
      try {
        // commit puts first.raw in place, fails on mounted.png, and must put first.raw back before
        // it throws.
        files.commit();
      } catch (const HostError& e) {
        message = e.what();
      }
    }
    // The error names the target that failed, with the system's text for EBUSY.
    if (message != "cannot write " + mounted + ": " + std::strerror(EBUSY)) ::_exit(1);
    if (read_all(first) != "first, old") ::_exit(2);
    struct stat after;
    // The restored file has its original inode, so it is the very file, not a rewritten copy.
    if (::stat(first.c_str(), &after) != 0 || after.st_ino != before.st_ino) ::_exit(3);
    // Through the mount the path still shows the bind source's contents.
    if (read_all(mounted) != "mounted") ::_exit(4);
    if (entries_of(root).size() != 3) ::_exit(5);  // mounted.png, first.raw, source: nothing of the run
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  // A signal in the child would show here rather than as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: message, 2: contents, 3: inode, 4: the mount, 5: files left";
  // The mount went with the child's namespace, so all three are plain files again in the parent.
  for (const std::string& f : {mounted, first, source}) ::unlink(f.c_str());
  EXPECT_EQ(0, ::rmdir(root.c_str()));
}

// Every shared object mapped into the process is named by its file: the C
// library holding printf among them.
TEST(Plugin, MappedLibrariesNameTheLoadedFiles) {
  Dl_info info;
  // dladdr fills info with the path of the shared object that holds printf, the C library.
  ASSERT_NE(0, ::dladdr(reinterpret_cast<const void*>(&std::printf), &info));
  const std::vector<std::string> files = mapped_libraries();
  // Paths are compared with same_file, so the two may spell the same file differently.
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& f) { return same_file(f, info.dli_fname); }))
      << info.dli_fname;
  // No entry of the list is an empty name.
  for (const std::string& f : files) EXPECT_FALSE(f.empty());
}

// ---- Command line -------------------------------------------------------------------

TEST(CommandLine, ReadsRunOptions) {
  // Both "--frames=12" and separate values are accepted, and the trailing slash of "d/" is dropped
  // from the output directory.
  const Command c = parse_command_line({"run", "--scene", "bars", "--frames=12", "--seed", "99", "--out", "d/",
                                        "--every", "3", "--raw", "r.raw", "--sheet", "s.png", "--quiet",
                                        "--plugin", "p.so"});
  EXPECT_EQ(Command::kRun, c.kind);
  EXPECT_EQ("bars", c.run.scene);
  EXPECT_EQ(12u, c.run.frames);
  EXPECT_EQ(99u, c.run.seed);
  EXPECT_EQ("d", c.run.out_dir);
  EXPECT_EQ(3u, c.run.every);
  EXPECT_EQ("r.raw", c.run.raw);
  EXPECT_EQ("s.png", c.run.sheet);
  EXPECT_TRUE(c.run.quiet);
  EXPECT_EQ("p.so", c.run.plugin);
  // check takes --plugin as well, stored in the command's plugin field.
  EXPECT_EQ(Command::kCheck, parse_command_line({"check", "--plugin", "x.so"}).kind);
  EXPECT_EQ("x.so", parse_command_line({"check", "--plugin", "x.so"}).plugin);
  EXPECT_EQ(Command::kHelp, parse_command_line({"--help"}).kind);
  // --help after a command turns the whole command line into help.
  EXPECT_EQ(Command::kHelp, parse_command_line({"run", "--help"}).kind);
  // With no --plugin, run uses default_plugin_path().
  EXPECT_EQ(default_plugin_path(), parse_command_line({"run"}).run.plugin);
}

TEST(CommandLine, RefusesBadArgumentsWithTheirMessage) {
  // A missing value and an empty one give different messages, "-3" is not read as a negative
  // number, "--" ends the options so the word after it is stray, and errors met under check name
  // the command.
  const std::vector<std::pair<std::vector<std::string>, const char*>> bad = {
      {{}, "missing command"},
      {{"frob"}, "unknown command 'frob'"},
      {{"run", "--bogus"}, "unknown option '--bogus'"},
      {{"run", "-x"}, "unknown option '-x'"},
      {{"run", "--frames"}, "--frames needs a value"},
      {{"run", "--frames", "0"}, "--frames must be at least 1"},
      {{"run", "--frames", "-3"}, "--frames needs a whole number, not '-3'"},
      {{"run", "--frames", "12x"}, "--frames needs a whole number, not '12x'"},
      {{"run", "--seed", "99999999999999999999999"}, "--seed must be at most 18446744073709551615"},
      {{"run", "--every", "0", "--out", "d"}, "--every must be at least 1"},
      {{"run", "--every", "2"}, "--every needs --out"},
      {{"run", "--scene", "moon"}, "unknown scene 'moon'"},
      {{"run", "--scene", "sky", "--input", "f.raw"}, "--scene and --input exclude each other"},
      {{"run", "--quiet=yes"}, "--quiet takes no value"},
      {{"run", "--out", ""}, "--out needs a directory"},
      {{"run", "--plugin="}, "--plugin needs a path"},
      {{"check", "--frames", "3"}, "unknown option '--frames' for check"},
      {{"run", "--frames", "2", "extra"}, "unexpected argument 'extra'"},
      {{"run", "--", "--frames"}, "unexpected argument '--frames'"},
      {{"check", "extra"}, "unexpected argument 'extra' for check"},
      {{"help", "run", "check"}, "help takes at most one command"},
      {{"help", "frob"}, "no help for 'frob'"},
  };
  for (const auto& [args, message] : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    // Every entry must throw UsageError; an accepted line is reported, and any other exception
    // fails the test.
    try {
      parse_command_line(args);
      ADD_FAILURE() << joined << ": accepted";
    } catch (const UsageError& e) {
      // Only a substring is required, so the messages may carry more text.
      EXPECT_NE(std::string::npos, std::string(e.what()).find(message)) << joined << ": " << e.what();
    }
  }
}

// The help lists every option of its command from the same table the parser
// reads, and only those.
TEST(CommandLine, HelpListsEachCommandsOptions) {
  const std::string run = usage_text("run"), check = usage_text("check");
  for (const char* option : {"--plugin PATH", "--scene NAME", "--input FILE", "--frames N", "--seed S", "--out DIR",
                             "--every K", "--raw FILE", "--sheet FILE", "--quiet, -q", "--help, -h"}) {
    // Each option must start an indented line and be followed by a space, so a mention inside
    // another option's text does not count.
    EXPECT_NE(std::string::npos, run.find(std::string("\n  ") + option + " ")) << option;
  }
  EXPECT_NE(std::string::npos, check.find("\n  --plugin PATH ")) << check;
  // check's help lists none of run's options.
  EXPECT_EQ(std::string::npos, check.find("--frames")) << check;
  // The parser accepts what the help lists, under the names it lists them.
  EXPECT_EQ(7u, parse_command_line({"run", "-q", "--frames", "7"}).run.frames);
  EXPECT_EQ(Command::kHelp, parse_command_line({"check", "-h"}).kind);
  // A help request under check keeps check as its topic.
  EXPECT_EQ("check", parse_command_line({"check", "-h"}).topic);
}

}  // namespace
}  // namespace simhost
