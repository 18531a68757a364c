// A small FMI 3.0 importer for the tests: takes ZentorCamera.fmu unpacked as
// a tool does (fmu_archive.hpp, on the build machine; an archive unpacked
// beforehand in the cross-built programs), loads the binary for the platform
// it runs on
// (binaries/x86_64-linux, x86_64-windows or aarch64-linux) with dlopen or
// LoadLibrary, binds every fmi3* function by name, and drives co-simulation
// instances. Log messages of an instance are collected per instance.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fmi3_api.h"

namespace fmu_test {

inline constexpr size_t kFrame = 81920;
inline constexpr size_t kFrameBytes = 4 * kFrame;

// Value references as modelDescription.xml documents them (checked against
// the file by the description tests).
inline constexpr fmi3ValueReference kTime = 0, kVoltage = 1, kGrey = 2, kAdCode = 3, kScaled = 4,
                                    kBrightness = 5, kContrast = 6;

// One element of modelDescription.xml: its name, attributes and, for a
// variable, the start values of its Dimension children.
struct XmlElement {
  std::string tag;
  std::map<std::string, std::string> attributes;
  std::vector<std::string> dimensions;
};

// The unpacked archive and its bound binary; one per test program.
struct Fmu {
  std::string directory;       // where the archive was unpacked
  bool owns_directory = false;  // made for this process, removed at exit
  std::vector<std::string> files;  // the archive's members, as unpacked
  std::string model_description;  // the text of modelDescription.xml
  std::vector<XmlElement> elements;  // its elements in document order
  std::string token;               // instantiationToken, read from the file
  std::string binary;  // the binary to load; empty: the archive's one for this platform
  void* handle = nullptr;
  std::string error;  // empty when unpacked and bound

#define ZENTOR_FMU_TEST_POINTER(name) name##TYPE* name = nullptr;
  ZENTOR_FMI3_FUNCTIONS(ZENTOR_FMU_TEST_POINTER)
#undef ZENTOR_FMU_TEST_POINTER

  // The first element with `tag`, or nullptr.
  const XmlElement* element(const std::string& tag) const;
};

// The platform tuple of this program's binaries directory, e.g. "x86_64-linux".
const char* platform_tuple();

// Fills a fresh Fmu whose `directory` is a new, empty temporary directory:
// unpacks the archive into it and reads its description (files,
// model_description, elements, token, binary). False with `error` set.
using FmuSource = bool (*)(Fmu& f);

// Where fmu() takes the FMU from (call before the first fmu()): `fill`
// (use_fmu in fmu_archive.hpp sets it), or an archive unpacked beforehand
// into `directory`, with its instantiation token and, when `binary` is not
// empty, that binary instead of the archive's one for this platform.
void use_fmu_source(FmuSource fill);
void use_unpacked_fmu(const std::string& directory, const std::string& token, const std::string& binary = std::string());

// The FMU under test, loaded on first use (the test fails with the reason
// when that is not possible).
Fmu& fmu();

// What an instance logged: the errors and warnings, and apart from them the
// notes (status fmi3OK, such as the processor level at instantiation).
struct LogSink {
  struct Line {
    fmi3Status status;
    std::string category, message;
  };
  std::mutex lock;
  std::vector<Line> lines;
  std::vector<Line> notes;
  size_t count();  // of `lines`
  std::string last();
};

void log_message(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category, fmi3String message);

// One co-simulation instance with its own log.
class Camera {
 public:
  explicit Camera(const char* name = "camera", bool logging = true);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  fmi3Instance instance() const { return instance_; }
  LogSink& log() { return log_; }

  // Instantiated -> initialization mode -> step mode; true when both succeed.
  bool start(double start_time = 0.0);
  fmi3Status set_voltage(const float* volts);
  fmi3Status set_parameters(int32_t brightness, int32_t contrast);
  fmi3Status step(double t, double h);

  // The frame outputs after the last step.
  struct Outputs {
    std::vector<float> scaled;
    std::vector<uint16_t> ad;
    std::vector<uint8_t> grey;
    bool operator==(const Outputs& o) const;
    // A whole frame of each, zero-filled.
    static Outputs frame() {
      return {std::vector<float>(kFrame), std::vector<uint16_t>(kFrame), std::vector<uint8_t>(kFrame)};
    }
  };
  Outputs outputs();

 private:
  LogSink log_;
  fmi3Instance instance_ = nullptr;
};

// Bit-for-bit equality of float frames (NaN payloads included).
bool same_bits(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace fmu_test
