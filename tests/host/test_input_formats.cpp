// simhost run's inputs end to end: raw frames from a file or standard input,
// .npy files of either byte order, and every unusable input refused alike.
#include "simhost_session.hpp"

namespace {

using namespace simhost_test;

class SimhostInputs : public SimhostTest {};

TEST_F(SimhostInputs, RawInputFileGivesTheHandWorkedFrames) {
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

TEST_F(SimhostInputs, StandardInputGivesTheSameFrames) {
  const Result r = simhost({"run", "--input", "-", "--raw", path("grey.raw"), "--quiet"}, three_frames());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("3 frames from standard input")) << r.out;
  const std::string grey = slurp(path("grey.raw"));
  ASSERT_EQ(3 * kSamples, grey.size());
  for (std::size_t i = 0; i < kSamples; ++i) ASSERT_EQ(expected_grey(1, i), static_cast<unsigned char>(grey[kSamples + i]));
}

// --frames beyond the end of the input: the run takes what there is and the
// summary says that the input ended first.
TEST_F(SimhostInputs, SummarySaysWhenTheInputEndsBeforeFrames) {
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

// ---- Input: named or on standard input, the same rule ------------------------------------

// An input that holds no frame, or a directory, is refused before the run
// (status 2) with the same message whether it is named or on standard input.
TEST_F(SimhostInputs, AnUnusableInputIsRefusedAlikeNamedOrOnStandardInput) {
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
TEST_F(SimhostInputs, NpyFilesGiveTheHandWorkedFrames) {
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
TEST_F(SimhostInputs, NpyFilesOfAnotherKindAreRefused) {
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
      // Shapes whose byte count passes the range of 64 bits.
      {npy_file("<f4", "False", "(281474976710658, 256, 320)", frame + frame),
       "is a .npy file whose shape (281474976710658, 256, 320) claims 281,474,976,710,658 frames, more bytes than "
       "a file can hold; it holds 655,360 bytes of frames\n"},
      {npy_file("<f4", "False", "(4611686018427387904, 256, 320)", frame),
       "claims 4,611,686,018,427,387,904 frames, more bytes than a file can hold; it holds 327,680 bytes of frames\n"},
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

}  // namespace
