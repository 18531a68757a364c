// The test importer's zip reader, on archives written here byte by byte:
// stored and deflated members come out as they went in; damaged members,
// member names that would leave the directory, unknown compression and
// files that are no zip archive are refused with a reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fmu_importer.hpp"

namespace fmu_test {
namespace {

namespace fs = std::filesystem;

// CRC-32 (IEEE), bit by bit.
uint32_t crc32_bitwise(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct Member {
  std::string name;
  uint16_t method;       // 0 stored, 8 deflated
  std::string packed;    // the bytes as stored in the archive
  std::string content;   // what they unpack to (size and CRC-32 are of this)
  uint32_t crc_flip = 0; // bits flipped in the recorded CRC-32
};

std::string zip_of(const std::vector<Member>& members) {
  std::string zip, central;
  for (const Member& m : members) {
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    const uint32_t crc = crc32_bitwise(m.content) ^ m.crc_flip;
    put32(zip, 0x04034b50u);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, m.method);
    put32(zip, 0);  // time, date
    put32(zip, crc);
    put32(zip, static_cast<uint32_t>(m.packed.size()));
    put32(zip, static_cast<uint32_t>(m.content.size()));
    put16(zip, static_cast<uint32_t>(m.name.size()));
    put16(zip, 0);
    zip += m.name + m.packed;
    put32(central, 0x02014b50u);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, m.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(m.packed.size()));
    put32(central, static_cast<uint32_t>(m.content.size()));
    put16(central, static_cast<uint32_t>(m.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += m.name;
  }
  const uint32_t at = static_cast<uint32_t>(zip.size());
  zip += central;
  put32(zip, 0x06054b50u);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<uint32_t>(members.size()));
  put16(zip, static_cast<uint32_t>(members.size()));
  put32(zip, static_cast<uint32_t>(central.size()));
  put32(zip, at);
  put16(zip, 0);
  return zip;
}

Member stored(const std::string& name, const std::string& content) { return {name, 0, content, content}; }

// A deflate stream of one final stored block.
Member deflated_stored_block(const std::string& name, const std::string& content) {
  std::string packed(1, '\x01');
  put16(packed, static_cast<uint32_t>(content.size()));
  put16(packed, static_cast<uint32_t>(~content.size() & 0xFFFF));
  return {name, 8, packed + content, content};
}

// "abc" as one final block of fixed Huffman codes: literals 0x61..0x63
// (8-bit codes 0x91..0x93) and end of block (7-bit code 0), written by hand.
Member deflated_fixed_codes(const std::string& name) { return {name, 8, std::string("\x4b\x4c\x4a\x06\x00", 5), "abc"}; }

class Unzip : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("zentor_unzip_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "out");
  }
  void TearDown() override { fs::remove_all(root); }

  bool unpack(const std::string& bytes, std::string& error) {
    {
      std::ofstream out(root / "test.zip", std::ios::binary);
      out << bytes;
    }
    names.clear();
    return unzip((root / "test.zip").string(), (root / "out").string(), names, error);
  }

  std::string read(const std::string& name) {
    std::ifstream in(root / "out" / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path root;
  std::vector<std::string> names;
};

TEST_F(Unzip, StoredAndDeflatedMembersComeOutAsTheyWentIn) {
  std::string error;
  ASSERT_TRUE(unpack(zip_of({stored("a.txt", "hello"), stored("dir/", ""), stored("dir/sub/b.bin", std::string("\0\1\2", 3)),
                             deflated_stored_block("c.txt", "stored inside deflate"), deflated_fixed_codes("d.txt")}),
                     error))
      << error;
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dir/sub/b.bin", "c.txt", "d.txt"}));
  EXPECT_EQ(read("a.txt"), "hello");
  EXPECT_EQ(read("dir/sub/b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(read("c.txt"), "stored inside deflate");
  EXPECT_EQ(read("d.txt"), "abc");
}

TEST_F(Unzip, RefusesWhatItCannotUnpackSafely) {
  Member damaged = stored("x.txt", "payload");
  damaged.crc_flip = 1;
  Member bzip2 = stored("y.txt", "payload");
  bzip2.method = 12;
  Member short_stream = deflated_stored_block("z.txt", "payload");
  short_stream.packed.resize(short_stream.packed.size() - 2);
  Member long_stream = deflated_fixed_codes("w.txt");
  long_stream.content = "ab";  // the stream holds one byte more than recorded
  const std::string good = zip_of({stored("a.txt", "hello")});
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a member whose CRC-32 differs", zip_of({damaged})},
      {"a name leaving the directory", zip_of({stored("../escape.txt", "x")})},
      {"a name inside, then leaving", zip_of({stored("a/../../escape.txt", "x")})},
      {"an absolute name", zip_of({stored("/tmp/escape.txt", "x")})},
      {"a drive letter", zip_of({stored("C:escape.txt", "x")})},
      {"a backslash", zip_of({stored("..\\escape.txt", "x")})},
      {"compression method 12", zip_of({bzip2})},
      {"a deflate stream that ends early", zip_of({short_stream})},
      {"a deflate stream longer than recorded", zip_of({long_stream})},
      {"the first half of an archive", good.substr(0, good.size() / 2)},
      {"no archive at all", std::string(100, 'q')},
      {"an empty file", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(unpack(c.bytes, error));
    EXPECT_NE(error, "");
  }
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escape.txt"));
}

}  // namespace
}  // namespace fmu_test
