/*
 * Unpacks an FMU zip archive with libzip into a directory and parses its modelDescription.xml with
 * expat into a flat list of elements. unzip refuses member names that could leave the target,
 * makes directories for entries ending in '/', reads each file member whole through read_member
 * and writes it out. use_fmu stores the archive and replacement binary in the shared choice() and
 * registers unpack_chosen, which later reads that choice to unpack, parse and fill an Fmu. A
 * static initializer makes this registration at load time, so the build-time archive is the
 * default.
 */
#include "fmu_archive.hpp"

#include <expat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fmu_test {
namespace {

namespace fs = std::filesystem;

// A member name that stays inside the directory it is unpacked into.
bool safe_name(const std::string& name) {
  // A leading slash or backslash would make the path absolute, and a colon could name a drive.
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  std::string part;
  std::istringstream parts(name);
  // Each '/'-separated part is checked, so "a/../../x" is refused at its first "..".
  while (std::getline(parts, part, '/')) {
    if (part == ".." || part.find('\\') != std::string::npos) return false;
  }
  return true;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Member `index` of `archive`, whole, into `content`.
bool read_member(zip_t* archive, zip_uint64_t index, zip_uint64_t size, std::string& content, std::string& error) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) {
    error = zip_strerror(archive);
    return false;
  }
  // The buffer is sized from the archive's recorded size; the loop stops early when a read fails
  // or ends before that size.
  content.assign(size, '\0');
  zip_uint64_t done = 0;
  while (done < size) {
    const zip_int64_t got = zip_fread(file.get(), &content[done], size - done);
    if (got <= 0) break;
    done += static_cast<zip_uint64_t>(got);
  }
  char extra;
  // Reading past the end lets libzip compare the CRC-32 and the size.
  const zip_int64_t more = done == size ? zip_fread(file.get(), &extra, 1) : -1;
  // A short read, or bytes past the recorded size, counts as a damaged member.
  if (done != size || more != 0) {
    error = zip_file_strerror(file.get());
    return false;
  }
  return true;
}

// The expat callbacks' state.
struct ElementReader {
  std::vector<XmlElement>* elements;

  static void start(void* data, const XML_Char* tag, const XML_Char** attributes) {
    ElementReader& reader = *static_cast<ElementReader*>(data);
    XmlElement e;
    e.tag = tag;
    // Expat hands attributes as name/value pairs ending with a null name.
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) e.attributes[a[0]] = a[1];
    // A Dimension becomes a start value on the element pushed last rather than an element of its
    // own.
    if (e.tag == "Dimension" && !reader.elements->empty()) {
      reader.elements->back().dimensions.push_back(e.attributes["start"]);
    } else {
      reader.elements->push_back(std::move(e));
    }
  }
};

// The archive fmu() loads and the binary it loads instead of the archive's.
struct ArchiveChoice {
  std::string archive;
  std::string binary;
};
// A function-local static is built on first use, so use_fmu works even when called from another
// static initializer.
ArchiveChoice& choice() {
  static ArchiveChoice c{
#if defined(ZENTOR_FMU_FILE)
      ZENTOR_FMU_FILE,
#else
      std::string(),
#endif
      std::string()};
  return c;
}

// Unpacks the chosen archive into `f.directory` and reads its description.
bool unpack_chosen(Fmu& f) {
  const ArchiveChoice& c = choice();
  if (c.archive.empty()) {
    f.error = "no FMU archive given";
    return false;
  }
  std::string why;
  if (!unzip(c.archive, f.directory, f.files, why)) {
    f.error = "cannot unpack " + c.archive + ": " + why;
    return false;
  }
  // If the file is missing the text stays empty, and read_elements then fails because empty text
  // is not well-formed XML.
  std::ifstream xml(fs::path(f.directory) / "modelDescription.xml", std::ios::binary);
  std::stringstream text;
  text << xml.rdbuf();
  f.model_description = text.str();
  if (!read_elements(f.model_description, f.elements, why)) {
    f.error = "modelDescription.xml: " + why;
    return false;
  }
  if (const XmlElement* root = f.element("fmiModelDescription")) {
    const auto token = root->attributes.find("instantiationToken");
    if (token != root->attributes.end()) f.token = token->second;
  }
  f.binary = c.binary;
  return true;
}

// Programs built with an archive's path load it without further ado.
const bool kArchiveIsTheSource = (use_fmu(choice().archive, choice().binary), true);

}  // namespace

bool unzip(const std::string& archive, const std::string& dir, std::vector<std::string>& names, std::string& error) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    error = zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    // Both the name and the size are needed: the name to place the file, the size to size
    // read_member's buffer.
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE)) {
      error = zip_strerror(zip.get());
      return false;
    }
    const std::string name = stat.name;
    if (!safe_name(name)) {
      error = "member name leaves the directory: " + name;
      return false;
    }
    // Directory entries only create directories and are not added to names.
    if (name.back() == '/') {
      fs::create_directories(fs::path(dir) / name);
      continue;
    }
    std::string content;
    if (!read_member(zip.get(), static_cast<zip_uint64_t>(i), stat.size, content, error)) {
      error = name + ": " + error;
      return false;
    }
    const fs::path path = fs::path(dir) / name;
    // Parent directories are made here too, since an archive need not list its directories as
    // entries.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Checking after close also catches a write that fails only when the stream is flushed.
    if (!out) {
      error = name + ": cannot write " + path.string();
      return false;
    }
    names.push_back(name);
  }
  return true;
}

bool read_elements(const std::string& xml, std::vector<XmlElement>& elements, std::string& error) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
  ElementReader reader{&elements};
  XML_SetUserData(parser.get(), &reader);
  XML_SetStartElementHandler(parser.get(), &ElementReader::start);
  // XML_TRUE marks the whole text as the final chunk, so an unclosed element is reported as an
  // error.
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) {
    error = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
            std::to_string(XML_GetCurrentLineNumber(parser.get()));
    return false;
  }
  return true;
}

void use_fmu(const std::string& archive, const std::string& binary) {
  // The choice is stored before unpack_chosen is registered; unpack_chosen reads it only when it
  // runs.
  choice() = {archive, binary};
  use_fmu_source(unpack_chosen);
}

}  // namespace fmu_test
