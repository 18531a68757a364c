// Drives one build of the camera FMU through the frame table, as an
// importer on its platform does, and writes or compares its frames:
//
//   fmu_crosscheck write   ARCHIVE REFERENCE
//   fmu_crosscheck compare FMU REFERENCE [BINARY]
//
// `write` runs on the build machine: it unpacks ARCHIVE and reads its
// modelDescription.xml (fmu_archive.hpp), drives the x86-64 Linux binary and
// records its frames and the archive's instantiation token (the reference).
// `compare` takes FMU, the archive unpacked beforehand into a directory (the
// cross-built programs, under wine or qemu-user, have no zip or XML reader),
// or on the build machine the archive itself, and the token from the
// reference. The binary is the archive's one for the platform this program
// runs on (x86_64-linux, x86_64-windows, aarch64-linux), or BINARY (one built
// from the archive's sources). Every frame is stepped
// twice, in two instances: once with the importer in the default
// floating-point environment and once in a hostile one (x86-64: MXCSR with
// flush-to-zero, denormals-are-zero, rounding toward zero, every exception
// unmasked and a flag set; aarch64: FPCR with flush-to-zero, default-NaN
// mode, rounding toward zero and the trap enables this processor keeps,
// FPSR with flags set). Both must give the same frames, and every call must
// give the importer's environment back exactly. `compare` checks the frames
// against the reference, bit for bit, and names the first difference.
// Exit status: 0 when all holds, 1 otherwise, 2 for a bad command line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fmu_importer.hpp"
#include "frame_table.hpp"
#if ZENTOR_FMU_TEST_ARCHIVES
#include "fmu_archive.hpp"
#endif

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace fmu_test {
namespace {

// ---- The importer's floating-point environment -------------------------------

#if defined(__x86_64__)
struct Env {
  uint32_t mxcsr;
  bool operator==(const Env& o) const { return mxcsr == o.mxcsr; }
};
Env read_env() { return {_mm_getcsr()}; }
void write_env(Env e) { _mm_setcsr(e.mxcsr); }
const Env kDefaultEnv = {0x1F80};
// FTZ | RZ | DAZ, no exception masked, the precision flag set.
const Env kHostileEnv = {0x8000 | 0x6000 | 0x0040 | 0x0020};
std::string describe(Env e) {
  char text[32];
  std::snprintf(text, sizeof text, "MXCSR 0x%04X", e.mxcsr);
  return text;
}
#elif defined(__aarch64__)
struct Env {
  uint64_t fpcr, fpsr;
  bool operator==(const Env& o) const { return fpcr == o.fpcr && fpsr == o.fpsr; }
};
Env read_env() {
  Env e;
  __asm__ volatile("mrs %0, fpcr" : "=r"(e.fpcr));
  __asm__ volatile("mrs %0, fpsr" : "=r"(e.fpsr));
  return e;
}
void write_env(Env e) {
  __asm__ volatile("msr fpcr, %0" : : "r"(e.fpcr));
  __asm__ volatile("msr fpsr, %0" : : "r"(e.fpsr));
}
const Env kDefaultEnv = {0, 0};
// AHP | DN | FZ | RMode toward zero | IDE IXE UFE OFE DZE IOE; FPSR IXC | IOC.
const Env kHostileEnv = {(1u << 26) | (1u << 25) | (1u << 24) | (3u << 22) | 0x9F00u, 0x11};
std::string describe(Env e) {
  char text[64];
  std::snprintf(text, sizeof text, "FPCR 0x%08llX FPSR 0x%08llX", static_cast<unsigned long long>(e.fpcr),
                static_cast<unsigned long long>(e.fpsr));
  return text;
}
#else
#error "no floating-point environment description for this processor"
#endif

// ---- One run through the table in one environment ---------------------------------

struct Result {
  uint64_t input_hash;
  Camera::Outputs outputs;
};

class Run {
 public:
  Run(Env env, const char* label) : env_(env), label_(label) {}

  bool ok() const { return errors_ == 0; }

  // Calls `call` in the run's environment; the environment after it must be
  // the one installed.
  template <class Call>
  fmi3Status in_env(const char* what, Call call) {
    write_env(env_);
    const fmi3Status status = call();
    const Env after = read_env();
    write_env(kDefaultEnv);
    if (!(after == env_)) {
      fail(std::string(what) + " left " + describe(after) + " where the importer had " + describe(env_));
    }
    return status;
  }

  std::vector<Result> drive(const std::vector<TableFrame>& table) {
    std::vector<Result> results;
    Camera cam(label_);
    if (cam.instance() == nullptr) {
      fail("fmi3InstantiateCoSimulation failed");
      return results;
    }
    if (in_env("start", [&] { return cam.start() ? fmi3OK : fmi3Error; }) != fmi3OK) {
      fail("cannot enter step mode: " + cam.log().last());
      return results;
    }
    double t = 0.0;
    for (const TableFrame& f : table) {
      const fmi3Status set = in_env("fmi3SetFloat32", [&] { return cam.set_voltage(f.volts.data()); });
      const fmi3Status params =
          in_env("fmi3SetInt32", [&] { return cam.set_parameters(f.brightness, f.contrast); });
      bool event = true, terminate = true, early = true;
      double last = 0.0;
      const fmi3Status stepped = in_env("fmi3DoStep", [&] {
        return fmu().fmi3DoStep(cam.instance(), t, 0.04, true, &event, &terminate, &early, &last);
      });
      if (set != fmi3OK || params != fmi3OK || stepped != fmi3OK) {
        fail(f.name + ": a call was refused: " + cam.log().last());
        return results;
      }
      t = last;
      Camera::Outputs out;
      in_env("fmi3Get*", [&] {
        out = cam.outputs();
        return fmi3OK;
      });
      if (out.grey.size() != kFrame) {
        fail(f.name + ": the outputs cannot be read: " + cam.log().last());
        return results;
      }
      results.push_back({hash_of(f.volts), out});
    }
    if (in_env("fmi3Terminate", [&] { return fmu().fmi3Terminate(cam.instance()); }) != fmi3OK) {
      fail("fmi3Terminate refused");
    }
    return results;
  }

  void fail(const std::string& why) {
    ++errors_;
    std::fprintf(stderr, "%s environment (%s): %s\n", label_, describe(env_).c_str(), why.c_str());
  }

 private:
  Env env_;
  const char* label_;
  int errors_ = 0;
};

// ---- The reference file --------------------------------------------------------------

constexpr char kMagic[8] = {'Z', 'E', 'N', 'F', 'R', 'M', 'S', '2'};

struct Reference {
  std::string token;  // the archive's instantiation token
  std::vector<Result> results;
};

bool write_reference(const std::string& path, const Reference& reference) {
  std::ofstream out(path, std::ios::binary);
  out.write(kMagic, sizeof kMagic);
  const uint64_t token_size = reference.token.size();
  out.write(reinterpret_cast<const char*>(&token_size), sizeof token_size);
  out.write(reference.token.data(), static_cast<std::streamsize>(token_size));
  const uint64_t count = reference.results.size();
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  for (const Result& r : reference.results) {
    out.write(reinterpret_cast<const char*>(&r.input_hash), sizeof r.input_hash);
    out.write(reinterpret_cast<const char*>(r.outputs.scaled.data()), kFrame * sizeof(float));
    out.write(reinterpret_cast<const char*>(r.outputs.ad.data()), kFrame * sizeof(uint16_t));
    out.write(reinterpret_cast<const char*>(r.outputs.grey.data()), kFrame);
  }
  out.close();
  return static_cast<bool>(out);
}

bool read_reference(const std::string& path, Reference& reference) {
  std::ifstream in(path, std::ios::binary);
  char magic[sizeof kMagic];
  uint64_t token_size = 0, count = 0;
  in.read(magic, sizeof magic);
  in.read(reinterpret_cast<char*>(&token_size), sizeof token_size);
  if (!in || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || token_size > 1000) return false;
  reference.token.assign(token_size, '\0');
  in.read(&reference.token[0], static_cast<std::streamsize>(token_size));
  in.read(reinterpret_cast<char*>(&count), sizeof count);
  if (!in || count > 1000) return false;
  for (uint64_t i = 0; i < count; ++i) {
    Result r{0, Camera::Outputs::frame()};
    in.read(reinterpret_cast<char*>(&r.input_hash), sizeof r.input_hash);
    in.read(reinterpret_cast<char*>(r.outputs.scaled.data()), kFrame * sizeof(float));
    in.read(reinterpret_cast<char*>(r.outputs.ad.data()), kFrame * sizeof(uint16_t));
    in.read(reinterpret_cast<char*>(r.outputs.grey.data()), kFrame);
    reference.results.push_back(r);
  }
  return static_cast<bool>(in);
}

// Which FMU to drive: the archive (build machine) or the directory it was
// unpacked into, with the reference's token. False when this program cannot
// read what it is given.
bool choose_fmu(const std::string& fmu_path, const std::string& binary, const Reference* reference) {
  std::error_code ec;
  if (std::filesystem::is_directory(fmu_path, ec)) {
    if (reference == nullptr) return false;
    use_unpacked_fmu(fmu_path, reference->token, binary);
    return true;
  }
#if ZENTOR_FMU_TEST_ARCHIVES
  use_fmu(fmu_path, binary);
  return true;
#else
  return false;
#endif
}

// The first element where `got` and `want` differ, or an empty string.
std::string first_difference(const Camera::Outputs& got, const Camera::Outputs& want) {
  for (size_t i = 0; i < kFrame; ++i) {
    uint32_t g, w;
    std::memcpy(&g, &got.scaled[i], 4);
    std::memcpy(&w, &want.scaled[i], 4);
    char text[160];
    if (g != w || got.ad[i] != want.ad[i] || got.grey[i] != want.grey[i]) {
      std::snprintf(text, sizeof text,
                    "element %zu: scaled bits 0x%08X, code %u, grey %u where the reference has 0x%08X, %u, %u", i, g,
                    got.ad[i], got.grey[i], w, want.ad[i], want.grey[i]);
      return text;
    }
  }
  return std::string();
}

}  // namespace
}  // namespace fmu_test

int main(int argc, char** argv) {
  using namespace fmu_test;
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (!(mode == "write" && argc == 4) && !(mode == "compare" && (argc == 4 || argc == 5))) {
    std::fprintf(stderr, "usage: %s write ARCHIVE REFERENCE | compare FMU REFERENCE [BINARY]\n", argv[0]);
    return 2;
  }
  write_env(kDefaultEnv);
  Reference want;
  if (mode == "compare" && !read_reference(argv[3], want)) {
    std::fprintf(stderr, "cannot read the reference %s\n", argv[3]);
    return 1;
  }
  if (!choose_fmu(argv[2], argc == 5 ? argv[4] : "", mode == "compare" ? &want : nullptr)) {
    std::fprintf(stderr, "%s: this program reads no archive; give the directory it was unpacked into\n", argv[2]);
    return 2;
  }
  if (!fmu().error.empty()) {
    std::fprintf(stderr, "%s: %s\n", platform_tuple(), fmu().error.c_str());
    return 1;
  }
  // What this processor keeps of the hostile environment is what it is run in.
  write_env(kHostileEnv);
  const Env hostile = read_env();
  write_env(kDefaultEnv);

  const std::vector<TableFrame> table = frame_table(kFrame);
  Run plain(kDefaultEnv, "default");
  Run harsh(hostile, "hostile");
  const std::vector<Result> got = plain.drive(table);
  const std::vector<Result> got_harsh = harsh.drive(table);
  bool ok = plain.ok() && harsh.ok() && got.size() == table.size() && got_harsh.size() == table.size();
  // A refused call explains itself in one log line, its numbers formatted by
  // this platform's C library as everywhere (81,920 values per frame).
  {
    Camera cam("misuse");
    const std::vector<float> five(5, 1.0f);
    const fmi3Status status = fmu().fmi3SetFloat32(cam.instance(), &kVoltage, 1, five.data(), five.size());
    const std::string line = cam.log().last();
    if (status != fmi3Error || cam.log().count() != 1 || line.find("81920") == std::string::npos ||
        line.find('%') != std::string::npos) {
      std::fprintf(stderr, "a set of 5 values into the frame: status %d, %zu log lines, the last \"%s\"\n",
                   static_cast<int>(status), cam.log().count(), line.c_str());
      ok = false;
    }
  }
  for (size_t i = 0; ok && i < table.size(); ++i) {
    const std::string d = first_difference(got_harsh[i].outputs, got[i].outputs);
    if (!d.empty()) {
      std::fprintf(stderr, "%s: the hostile environment changes the frame: %s\n", table[i].name.c_str(), d.c_str());
      ok = false;
    }
  }
  if (ok && mode == "write") {
    if (!write_reference(argv[3], Reference{fmu().token, got})) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      return 1;
    }
  } else if (ok) {
    if (want.results.size() != got.size()) {
      std::fprintf(stderr, "%s holds another number of frames\n", argv[3]);
      return 1;
    }
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].input_hash != want.results[i].input_hash) {
        std::fprintf(stderr, "%s: this platform made another input frame than the reference's\n",
                     table[i].name.c_str());
        ok = false;
        continue;
      }
      const std::string d = first_difference(got[i].outputs, want.results[i].outputs);
      if (!d.empty()) {
        std::fprintf(stderr, "%s: %s\n", table[i].name.c_str(), d.c_str());
        ok = false;
      }
    }
  }
  std::printf("%s: %zu frames, default and hostile environment (%s): %s\n", platform_tuple(), table.size(),
              describe(hostile).c_str(),
              !ok ? "FAILED" : (mode == "write" ? "reference written" : "same bits as the reference"));
  return ok ? 0 : 1;
}
