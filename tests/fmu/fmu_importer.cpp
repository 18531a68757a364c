#include "fmu_importer.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fmu_test {
namespace {

namespace fs = std::filesystem;

// Attributes name="value" of one tag's text (the part after its name).
std::map<std::string, std::string> parse_attributes(const std::string& body) {
  std::map<std::string, std::string> out;
  for (size_t at = 0;;) {
    const size_t eq = body.find('=', at);
    if (eq == std::string::npos) break;
    const size_t open = body.find('"', eq);
    const size_t close = open == std::string::npos ? open : body.find('"', open + 1);
    if (close == std::string::npos) break;
    const size_t name_end = body.find_last_not_of(" \t\r\n", eq - 1) + 1;
    const size_t name_start = body.find_last_of(" \t\r\n", name_end - 1) + 1;
    out[body.substr(name_start, name_end - name_start)] = body.substr(open + 1, close - open - 1);
    at = close + 1;
  }
  return out;
}

std::vector<XmlElement> parse_elements(const std::string& xml) {
  std::vector<XmlElement> out;
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    if (at + 1 >= xml.size() || xml[at + 1] == '?' || xml[at + 1] == '!' || xml[at + 1] == '/') continue;
    const size_t end = xml.find('>', at);
    if (end == std::string::npos) break;
    const std::string body = xml.substr(at + 1, end - at - 1);
    XmlElement e;
    const size_t name_end = body.find_first_of(" \t\r\n/");
    e.tag = body.substr(0, name_end);
    if (name_end != std::string::npos) e.attributes = parse_attributes(body.substr(name_end));
    if (e.tag == "Dimension" && !out.empty()) {
      out.back().dimensions.push_back(e.attributes["start"]);
    } else {
      out.push_back(e);
    }
  }
  return out;
}

// ---- zip members: stored or deflated (RFC 1951) -----------------------------

uint32_t crc32_of(const std::vector<uint8_t>& data) {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    made = true;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

class Inflater {
 public:
  Inflater(const uint8_t* in, size_t n, size_t expected) : in_(in), n_(n), limit_(expected) { out_.reserve(expected); }

  // The whole stream; false when it is malformed or longer than expected.
  bool run(std::vector<uint8_t>& out) {
    bool last = false;
    while (!last && !failed_) {
      last = bits(1) != 0;
      const uint32_t type = bits(2);
      if (type == 0) {
        stored();
      } else if (type == 1) {
        fixed();
      } else if (type == 2) {
        dynamic();
      } else {
        failed_ = true;
      }
    }
    out = std::move(out_);
    return !failed_ && out.size() == limit_;
  }

 private:
  struct Huffman {
    uint16_t count[16];
    uint16_t symbol[320];
  };

  uint32_t bits(int k) {
    while (have_ < k) {
      if (pos_ >= n_) {
        failed_ = true;
        return 0;
      }
      buffer_ |= static_cast<uint32_t>(in_[pos_++]) << have_;
      have_ += 8;
    }
    const uint32_t v = buffer_ & ((1u << k) - 1u);
    buffer_ >>= k;
    have_ -= k;
    return v;
  }

  void put(uint8_t b) {
    if (out_.size() >= limit_) {
      failed_ = true;
      return;
    }
    out_.push_back(b);
  }

  // Canonical code from code lengths; false when over-subscribed.
  static bool build(Huffman& h, const uint8_t* lengths, int n) {
    std::memset(h.count, 0, sizeof h.count);
    for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
    h.count[0] = 0;
    int left = 1;
    for (int len = 1; len < 16; ++len) {
      left = 2 * left - h.count[len];
      if (left < 0) return false;
    }
    uint16_t offsets[16];
    offsets[1] = 0;
    for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + h.count[len]);
    for (int i = 0; i < n; ++i) {
      if (lengths[i] != 0) h.symbol[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    }
    return true;
  }

  int decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= static_cast<int>(bits(1));
      const int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    failed_ = true;
    return 0;
  }

  void stored() {
    buffer_ = 0;
    have_ = 0;
    if (pos_ + 4 > n_) {
      failed_ = true;
      return;
    }
    const uint32_t len = in_[pos_] | (in_[pos_ + 1] << 8);
    const uint32_t nlen = in_[pos_ + 2] | (in_[pos_ + 3] << 8);
    pos_ += 4;
    if ((len ^ 0xFFFFu) != nlen || pos_ + len > n_) {
      failed_ = true;
      return;
    }
    for (uint32_t i = 0; i < len && !failed_; ++i) put(in_[pos_ + i]);
    pos_ += len;
  }

  void codes(const Huffman& lit, const Huffman& dist) {
    static const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    while (!failed_) {
      const int sym = decode(lit);
      if (failed_) return;
      if (sym < 256) {
        put(static_cast<uint8_t>(sym));
        continue;
      }
      if (sym == 256) return;
      const int l = sym - 257;
      if (l >= 29) {
        failed_ = true;
        return;
      }
      const size_t len = kLenBase[l] + bits(kLenExtra[l]);
      const int d = decode(dist);
      if (failed_ || d >= 30) {
        failed_ = true;
        return;
      }
      const size_t back = kDistBase[d] + bits(kDistExtra[d]);
      if (back > out_.size()) {
        failed_ = true;
        return;
      }
      for (size_t i = 0; i < len && !failed_; ++i) put(out_[out_.size() - back]);
    }
  }

  void fixed() {
    uint8_t lengths[288 + 30];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    for (int i = 0; i < 30; ++i) lengths[288 + i] = 5;
    Huffman lit, dist;
    build(lit, lengths, 288);
    build(dist, lengths + 288, 30);
    codes(lit, dist);
  }

  void dynamic() {
    static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = static_cast<int>(bits(5)) + 257;
    const int ndist = static_cast<int>(bits(5)) + 1;
    const int ncode = static_cast<int>(bits(4)) + 4;
    if (failed_ || nlen > 286 || ndist > 30) {
      failed_ = true;
      return;
    }
    uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(bits(3));
    Huffman lencode;
    if (!build(lencode, lengths, 19)) {
      failed_ = true;
      return;
    }
    int i = 0;
    while (i < nlen + ndist && !failed_) {
      const int sym = decode(lencode);
      if (sym < 16) {
        lengths[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint8_t value = 0;
      int repeat = 0;
      if (sym == 16) {
        if (i == 0) {
          failed_ = true;
          return;
        }
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (i + repeat > nlen + ndist) {
        failed_ = true;
        return;
      }
      while (repeat-- > 0) lengths[i++] = value;
    }
    Huffman lit, dist;
    if (failed_ || lengths[256] == 0 || !build(lit, lengths, nlen) || !build(dist, lengths + nlen, ndist)) {
      failed_ = true;
      return;
    }
    codes(lit, dist);
  }

  const uint8_t* in_;
  size_t n_;
  size_t pos_ = 0;
  uint32_t buffer_ = 0;
  int have_ = 0;
  size_t limit_;
  bool failed_ = false;
  std::vector<uint8_t> out_;
};

uint32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

// A member name that stays inside the directory it is unpacked into.
bool safe_name(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  std::string part;
  std::istringstream parts(name);
  while (std::getline(parts, part, '/')) {
    if (part == ".." || part.find('\\') != std::string::npos) return false;
  }
  return true;
}

// A new, empty directory for this process to unpack into.
bool make_unpack_directory(std::string& path) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return false;
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = base / ("zentor_fmu_test_" + std::to_string(pid) + "_" + std::to_string(now % 1000000007u) +
                                 "_" + std::to_string(attempt));
    if (fs::create_directory(dir, ec) && !ec) {
      path = dir.string();
      return true;
    }
  }
  return false;
}

void unload_at_exit();

std::string g_archive =
#if defined(ZENTOR_FMU_FILE)
    ZENTOR_FMU_FILE;
#else
    std::string();
#endif
std::string g_binary;

#if defined(_WIN32)
void* open_library(const std::string& path, std::string& error) {
  HMODULE h = LoadLibraryW(fs::path(path).wstring().c_str());
  if (h == nullptr) error = "LoadLibrary failed for " + path + ": error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
}
void* find_symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* open_library(const std::string& path, std::string& error) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
  }
  return h;
}
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void close_library(void* handle) { dlclose(handle); }
#endif

Fmu* load() {
  Fmu* f = new Fmu;
  if (g_archive.empty()) {
    f->error = "no FMU archive given";
    return f;
  }
  if (!make_unpack_directory(f->directory)) {
    f->error = "cannot make a directory to unpack into";
    return f;
  }
  std::atexit(unload_at_exit);
  std::string why;
  if (!unzip(g_archive, f->directory, f->files, why)) {
    f->error = "cannot unpack " + g_archive + ": " + why;
    return f;
  }
  std::ifstream xml(fs::path(f->directory) / "modelDescription.xml", std::ios::binary);
  std::stringstream text;
  text << xml.rdbuf();
  f->model_description = text.str();
  f->elements = parse_elements(f->model_description);
  if (const XmlElement* root = f->element("fmiModelDescription")) {
    const auto token = root->attributes.find("instantiationToken");
    if (token != root->attributes.end()) f->token = token->second;
  }
#if defined(_WIN32)
  const char* const kBinaryName = "ZentorCamera.dll";
#else
  const char* const kBinaryName = "ZentorCamera.so";
#endif
  const std::string binary = !g_binary.empty()
                                 ? g_binary
                                 : (fs::path(f->directory) / "binaries" / platform_tuple() / kBinaryName).string();
  f->handle = open_library(binary, f->error);
  if (f->handle == nullptr) return f;
#define ZENTOR_FMU_TEST_BIND(name)                                                  \
  f->name = reinterpret_cast<name##TYPE*>(find_symbol(f->handle, #name));           \
  if (f->name == nullptr) f->error += "missing " #name "; ";
  ZENTOR_FMI3_FUNCTIONS(ZENTOR_FMU_TEST_BIND)
#undef ZENTOR_FMU_TEST_BIND
  return f;
}

Fmu* the_fmu = nullptr;

void unload_at_exit() {
  if (the_fmu == nullptr) return;
  if (the_fmu->handle != nullptr) close_library(the_fmu->handle);
  std::error_code ignored;
  if (!the_fmu->directory.empty()) fs::remove_all(the_fmu->directory, ignored);
  delete the_fmu;
  the_fmu = nullptr;
}

}  // namespace

const char* platform_tuple() {
#if defined(__x86_64__) && defined(_WIN32)
  return "x86_64-windows";
#elif defined(__x86_64__) && defined(__linux__)
  return "x86_64-linux";
#elif defined(__aarch64__) && defined(__linux__)
  return "aarch64-linux";
#else
#error "no FMI platform tuple for this target"
#endif
}

void use_fmu(const std::string& archive, const std::string& binary) {
  g_archive = archive;
  g_binary = binary;
}

bool unzip(const std::string& archive, const std::string& dir, std::vector<std::string>& names, std::string& error) {
  std::ifstream in(fs::path(archive), std::ios::binary);
  if (!in) {
    error = "cannot open the archive";
    return false;
  }
  const std::vector<uint8_t> zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The end-of-central-directory record: the last signature within the
  // last 22 + 65,535 bytes.
  size_t eocd = std::string::npos;
  for (size_t at = zip.size() >= 22 ? zip.size() - 22 : std::string::npos;
       at != std::string::npos && zip.size() - at <= 22 + 65535; --at) {
    if (le32(&zip[at]) == 0x06054b50u) {
      eocd = at;
      break;
    }
    if (at == 0) break;
  }
  if (eocd == std::string::npos) {
    error = "not a zip archive";
    return false;
  }
  const uint32_t entries = le16(&zip[eocd + 10]);
  size_t at = le32(&zip[eocd + 16]);
  for (uint32_t e = 0; e < entries; ++e) {
    if (at + 46 > zip.size() || le32(&zip[at]) != 0x02014b50u) {
      error = "damaged central directory";
      return false;
    }
    const uint32_t flags = le16(&zip[at + 8]);
    const uint32_t method = le16(&zip[at + 10]);
    const uint32_t crc = le32(&zip[at + 16]);
    const size_t packed = le32(&zip[at + 20]);
    const size_t size = le32(&zip[at + 24]);
    const size_t name_len = le16(&zip[at + 28]);
    const size_t next = at + 46 + name_len + le16(&zip[at + 30]) + le16(&zip[at + 32]);
    const size_t local = le32(&zip[at + 42]);
    if (at + 46 + name_len > zip.size()) {
      error = "damaged central directory";
      return false;
    }
    const std::string name(reinterpret_cast<const char*>(&zip[at + 46]), name_len);
    at = next;
    if (!safe_name(name)) {
      error = "member name leaves the directory: " + name;
      return false;
    }
    if (name.back() == '/') {
      fs::create_directories(fs::path(dir) / name);
      continue;
    }
    if ((flags & 1u) != 0 || packed == 0xFFFFFFFFu || size == 0xFFFFFFFFu) {
      error = name + ": encrypted or zip64 members are not read";
      return false;
    }
    if (local + 30 > zip.size() || le32(&zip[local]) != 0x04034b50u) {
      error = name + ": damaged local header";
      return false;
    }
    const size_t data = local + 30 + le16(&zip[local + 26]) + le16(&zip[local + 28]);
    if (data > zip.size() || packed > zip.size() - data) {
      error = name + ": truncated";
      return false;
    }
    std::vector<uint8_t> content;
    if (method == 0) {
      content.assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                     zip.begin() + static_cast<std::ptrdiff_t>(data + packed));
    } else if (method == 8) {
      if (!Inflater(&zip[data], packed, size).run(content)) {
        error = name + ": damaged deflate stream";
        return false;
      }
    } else {
      error = name + ": compression method " + std::to_string(method) + " is not read";
      return false;
    }
    if (content.size() != size || crc32_of(content) != crc) {
      error = name + ": CRC-32 or size differs";
      return false;
    }
    const fs::path path = fs::path(dir) / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      error = name + ": cannot write " + path.string();
      return false;
    }
    names.push_back(name);
  }
  return true;
}

const XmlElement* Fmu::element(const std::string& tag) const {
  for (const XmlElement& e : elements) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

Fmu& fmu() {
  static std::once_flag once;
  std::call_once(once, [] { the_fmu = load(); });
  return *the_fmu;
}

size_t LogSink::count() {
  std::lock_guard<std::mutex> hold(lock);
  return lines.size();
}

std::string LogSink::last() {
  std::lock_guard<std::mutex> hold(lock);
  return lines.empty() ? std::string() : lines.back().message;
}

void log_message(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category, fmi3String message) {
  LogSink* sink = static_cast<LogSink*>(environment);
  std::lock_guard<std::mutex> hold(sink->lock);
  sink->lines.push_back({status, category != nullptr ? category : "", message != nullptr ? message : ""});
}

Camera::Camera(const char* name, bool logging) {
  const std::string resources = fmu().directory + "/resources";
  instance_ = fmu().fmi3InstantiateCoSimulation(name, fmu().token.c_str(), resources.c_str(), false, logging, false,
                                                false, nullptr, 0, &log_, log_message, nullptr);
}

Camera::~Camera() {
  if (instance_ != nullptr) fmu().fmi3FreeInstance(instance_);
}

bool Camera::start(double start_time) {
  return fmu().fmi3EnterInitializationMode(instance_, false, 0.0, start_time, false, 0.0) == fmi3OK &&
         fmu().fmi3ExitInitializationMode(instance_) == fmi3OK;
}

fmi3Status Camera::set_voltage(const float* volts) {
  return fmu().fmi3SetFloat32(instance_, &kVoltage, 1, volts, kFrame);
}

fmi3Status Camera::set_parameters(int32_t brightness, int32_t contrast) {
  const fmi3ValueReference vrs[] = {kBrightness, kContrast};
  const fmi3Int32 values[] = {brightness, contrast};
  return fmu().fmi3SetInt32(instance_, vrs, 2, values, 2);
}

fmi3Status Camera::step(double t, double h) {
  bool event = true, terminate = true, early = true;
  double last = -1.0;
  return fmu().fmi3DoStep(instance_, t, h, true, &event, &terminate, &early, &last);
}

Camera::Outputs Camera::outputs() {
  Outputs o = Outputs::frame();
  const bool ok = fmu().fmi3GetFloat32(instance_, &kScaled, 1, o.scaled.data(), kFrame) == fmi3OK &&
                  fmu().fmi3GetUInt16(instance_, &kAdCode, 1, o.ad.data(), kFrame) == fmi3OK &&
                  fmu().fmi3GetUInt8(instance_, &kGrey, 1, o.grey.data(), kFrame) == fmi3OK;
  if (!ok) o = Outputs{};
  return o;
}

bool Camera::Outputs::operator==(const Outputs& o) const {
  return same_bits(scaled, o.scaled) && ad == o.ad && grey == o.grey;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace fmu_test
