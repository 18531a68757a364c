// The test importer's reading of archives and XML, on small archives that
// libzip writes here: stored and deflated members come out as they went in;
// a damaged member, a member name that would leave the directory, and files
// that are no zip archive are refused with a reason; XML is read element by
// element with its Dimension children, and text that is not well-formed is
// refused.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fmu_archive.hpp"

namespace fmu_test {
namespace {

namespace fs = std::filesystem;

// A name ending in '/' becomes a directory entry and its content is not written; `deflated`
// chooses between deflate and stored compression for a file.
struct Member {
  std::string name;
  std::string content;
  bool deflated;
};

// Each test works under its own root, named from the run's random seed and the test's name;
// archives go to root/test.zip and unpack into root/out.
class Archive : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    root = fs::temp_directory_path() /
           ("zentor_archive_test_" + std::to_string(unit.random_seed()) + "_" + unit.current_test_info()->name());
    // Clearing first keeps leftovers from an earlier run from being taken for this test's output.
    fs::remove_all(root);
    fs::create_directories(root / "out");
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path zip_path() const { return root / "test.zip"; }

  // Writes `members` into test.zip with libzip, in their order.
  void write_zip(const std::vector<Member>& members) {
    int code = 0;
    // ZIP_TRUNCATE lets a test call write_zip again and get a new archive rather than members
    // added to the old one.
    zip_t* zip = zip_open(zip_path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(zip, nullptr) << code;
    for (const Member& m : members) {
      if (m.name.back() == '/') {
        ASSERT_GE(zip_dir_add(zip, m.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(zip);
        continue;
      }
      // With a zero freep, libzip reads the caller's bytes only when zip_close writes the archive,
      // so `members` must stay alive until then, as it does here.
      zip_source_t* source = zip_source_buffer(zip, m.content.data(), m.content.size(), 0);
      ASSERT_NE(source, nullptr);
      const zip_int64_t index = zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(index, 0) << zip_strerror(zip);
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), m.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
  }

  std::string bytes_of(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write_bytes(const std::string& bytes) {
    std::ofstream out(zip_path(), std::ios::binary);
    out << bytes;
  }

  // Clearing `names` first means a second unpack in one test reports only that call's members.
  bool unpack(std::string& error) {
    names.clear();
    return unzip(zip_path().string(), (root / "out").string(), names, error);
  }

  fs::path root;
  std::vector<std::string> names;
};

TEST_F(Archive, StoredAndDeflatedMembersComeOutAsTheyWentIn) {
  const std::string long_text(5000, 'z');
  write_zip({{"a.txt", "hello", false},
             {"dir/", "", false},
             {"dir/sub/b.bin", std::string("\0\1\2", 3), false},
             {"c.txt", long_text, true}});
  std::string error;
  ASSERT_TRUE(unpack(error)) << error;
  // The directory entry "dir/" is not listed: only file members appear, in archive order.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dir/sub/b.bin", "c.txt"}));
  EXPECT_EQ(bytes_of(root / "out" / "a.txt"), "hello");
  EXPECT_EQ(bytes_of(root / "out" / "dir" / "sub" / "b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(bytes_of(root / "out" / "c.txt"), long_text);
  // Five thousand equal bytes deflate to far less than their size, so a smaller archive shows
  // c.txt really was compressed.
  EXPECT_LT(fs::file_size(zip_path()), long_text.size()) << "c.txt was deflated";
}

TEST_F(Archive, RefusesNamesThatLeaveTheDirectory) {
  // Parent steps, a parent step hidden after a subdirectory, an absolute path, a drive-relative
  // name and a backslash separator.
  const char* names_leaving[] = {"../escape.txt", "a/../../escape.txt", "/tmp/escape.txt", "C:escape.txt",
                                 "..\\escape.txt"};
  for (const char* name : names_leaving) {
    SCOPED_TRACE(name);
    write_zip({{"a.txt", "fine", false}, {name, "x", false}});
    std::string error;
    EXPECT_FALSE(unpack(error));
    EXPECT_NE(error.find("leaves the directory"), std::string::npos) << error;
  }
  // Besides the refusal, nothing may have been written above the output directory.
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escape.txt"));
}

TEST_F(Archive, RefusesDamagedOrForeignFiles) {
  const std::string payload = "a payload long enough to find in the archive";
  write_zip({{"x.txt", payload, false}});
  const std::string good = bytes_of(zip_path());
  std::string damaged = good;
  const size_t at = damaged.find(payload);
  ASSERT_NE(at, std::string::npos);
  damaged[at + 3] ^= 0x20;  // the stored content, not its recorded CRC-32

  // The payload is put behind 4000 bytes so the deflate stream is long enough to damage.
  write_zip({{"y.txt", std::string(4000, 'q') + payload, true}});
  std::string deflate_damaged = bytes_of(zip_path());
  // The member's data follows its local header: 30 bytes, the name and the
  // extra field, whose lengths the header records at offsets 26 and 28.
  const auto length_at = [&](size_t offset) {
    return static_cast<size_t>(static_cast<uint8_t>(deflate_damaged[offset])) |
           static_cast<size_t>(static_cast<uint8_t>(deflate_damaged[offset + 1])) << 8;
  };
  // For the 5-byte name "y.txt" and no extra field, the stream would start at 30 + 5 + 0 = 35.
  const size_t stream = 30 + length_at(26) + length_at(28);
  ASSERT_LT(stream + 4, deflate_damaged.size());
  // Flipping bits inside the compressed data, not in the headers, tests that decompression or its
  // CRC check catches the damage.
  deflate_damaged[stream + 2] ^= 0x55;

  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a stored member whose CRC-32 differs", damaged},
      {"a damaged deflate stream", deflate_damaged},
      {"the first half of an archive", good.substr(0, good.size() / 2)},
      {"no archive at all", std::string(100, 'q')},
      {"an empty file", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(c.bytes);
    std::string error;
    EXPECT_FALSE(unpack(error));
    EXPECT_NE(error, "");
  }
  std::string error;
  // A path that does not exist is refused too, with a reason.
  EXPECT_FALSE(unzip((root / "missing.zip").string(), (root / "out").string(), names, error));
  EXPECT_NE(error, "");
}

// Dimension children are not returned as elements of their own: their start values are added to
// the parent's `dimensions`, so only a, b and c come back, with the comment skipped and &amp;
// decoded.
TEST(ReadElements, ElementsInDocumentOrderWithDimensionsFolded) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<a x=\"1\" y='two &amp; more'><!-- note --><b/><c n=\"3\">"
      "<Dimension start=\"256\"/><Dimension start=\"320\"/></c></a>";
  std::vector<XmlElement> elements;
  std::string error;
  ASSERT_TRUE(read_elements(xml, elements, error)) << error;
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].tag, "a");
  EXPECT_EQ(elements[0].attributes.at("y"), "two & more");
  EXPECT_EQ(elements[1].tag, "b");
  EXPECT_EQ(elements[2].dimensions, (std::vector<std::string>{"256", "320"}));
}

TEST(ReadElements, RefusesTextThatIsNotWellFormed) {
  // A mismatched closing tag, an unterminated attribute value, empty text, two root elements and
  // an undefined entity; each error must name a line.
  const char* broken[] = {"<a><b></a>", "<a x=\"1></a>", "", "<a/><b/>", "<a>&undefined;</a>"};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    std::vector<XmlElement> elements;
    std::string error;
    EXPECT_FALSE(read_elements(text, elements, error));
    EXPECT_NE(error.find("line"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace fmu_test
