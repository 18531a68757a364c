// The cross-built binaries of the FMU as their loaders and processors see
// them: the Windows DLL imports from KERNEL32 and the C runtime only,
// exports exactly the FMI 3.0 functions and has no aligned vector move that
// a stack slot of 16-byte alignment could fault; the aarch64 binary exports
// exactly the FMI 3.0 functions, needs only libc and libm, and has no fused
// multiply-add (every product and sum rounded on its own).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "elf_dynamic.hpp"
#include "fmi3_api.h"

namespace {

std::set<std::string> fmi3_functions() {
  return {
#define ZENTOR_FMU_TEST_NAME(name) #name,
      ZENTOR_FMI3_FUNCTIONS(ZENTOR_FMU_TEST_NAME)
#undef ZENTOR_FMU_TEST_NAME
  };
}

// The standard output of `command`; empty when it cannot run.
std::string output_of(const std::string& command) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  if (pclose(p) != 0) out.clear();
  return out;
}

// The first line of `text` in which `pattern` occurs, or an empty string
// (line by line: the disassemblies run to megabytes).
std::string first_line_with(const std::string& text, const std::regex& pattern) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, pattern)) return line.empty() ? std::string(" ") : line;
  }
  return std::string();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- The Windows DLL ------------------------------------------------------------

class WindowsDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    headers_ = output_of(std::string(MINGW_OBJDUMP) + " -p '" + ZENTOR_FMU_DLL + "'");
    code_ = output_of(std::string(MINGW_OBJDUMP) + " -d --no-show-raw-insn '" + ZENTOR_FMU_DLL + "'");
  }
  void SetUp() override {
    ASSERT_FALSE(headers_.empty()) << "objdump -p cannot read " << ZENTOR_FMU_DLL;
    ASSERT_FALSE(code_.empty()) << "objdump -d cannot read " << ZENTOR_FMU_DLL;
  }
  static std::string headers_, code_;
};
std::string WindowsDll::headers_, WindowsDll::code_;

TEST_F(WindowsDll, ImportsFromKernel32AndTheCRuntimeOnly) {
  std::set<std::string> imported;
  const std::regex dll_name("DLL Name: (\\S+)");
  std::istringstream lines(headers_);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, dll_name)) imported.insert(lower(m[1]));
  }
  EXPECT_EQ(imported, (std::set<std::string>{"kernel32.dll", "msvcrt.dll"}));
}

TEST_F(WindowsDll, ExportsExactlyTheFmi3Api) {
  const size_t table = headers_.find("[Ordinal/Name Pointer] Table");
  ASSERT_NE(table, std::string::npos) << "no export table";
  std::set<std::string> exported;
  std::istringstream lines(headers_.substr(table));
  std::string line;
  std::getline(lines, line);
  const std::regex entry("^\\s*\\[\\s*\\d+\\]\\s+(\\S+)\\s*$");
  std::smatch m;
  while (std::getline(lines, line) && std::regex_match(line, m, entry)) exported.insert(m[1]);
  EXPECT_EQ(exported, fmi3_functions());
}

// An aligned move (vmovaps, vmovapd, vmovdqa, vmovdqa32/64, or a non-temporal
// store) of a 32- or 64-byte register to or from memory faults when the
// address is not so aligned; GCC for Windows places such values in stack
// slots aligned to 16 bytes only. The wide paths are there (the check looks
// at something) and move their registers through memory unaligned.
TEST_F(WindowsDll, NoAlignedMoveOfAWideRegisterThroughMemory) {
  const std::regex aligned_store("\\bvmov(aps|apd|dqa|dqa32|dqa64|ntps|ntpd|ntdq)\\s+%[yz]mm.*\\(");
  const std::regex aligned_load("\\bvmov(aps|apd|dqa|dqa32|dqa64|ntdqa)\\s+.*\\(.*%[yz]mm");
  EXPECT_EQ(first_line_with(code_, aligned_store), "");
  EXPECT_EQ(first_line_with(code_, aligned_load), "");
  EXPECT_NE(first_line_with(code_, std::regex("%zmm")), "") << "no AVX-512 code in the DLL";
  EXPECT_NE(first_line_with(code_, std::regex("\\bvmov(ups|dqu|dqu8|dqu16|dqu32|dqu64)\\s+%[yz]mm\\d+,\\S*\\(%rsp\\)")), "")
      << "no wide register spilled to the stack: nothing was checked";
}

// ---- The aarch64 binary ---------------------------------------------------------

TEST(Aarch64Binary, ExportsExactlyTheFmi3ApiAndNeedsOnlyLibcAndLibm) {
  const testing_elf::DynamicInfo info = testing_elf::read_dynamic(ZENTOR_FMU_AARCH64_SO);
  ASSERT_EQ(info.error, "");
  EXPECT_EQ(info.soname, "ZentorCamera.so");
  EXPECT_EQ(info.exported, fmi3_functions());
  EXPECT_FALSE(info.needed.empty());
  for (const std::string& lib : info.needed) {
    EXPECT_TRUE(lib == "libc.so.6" || lib == "libm.so.6") << "unexpected load-time need: " << lib;
  }
}

// Base ARMv8 has fused multiply-add, scalar (fmadd, fmsub, fnmadd, fnmsub)
// and vector (fmla, fmls), and GCC contracts a * b + c into it unless told
// not to: none may appear outside the neon level's kernels, whose functions
// are templates over LanesNeon (mangled "9LanesNeon") and fuse on purpose,
// where each fused operation is part of their documented arithmetic. The
// binary does multiply, and the neon kernels do fuse (the check looks at
// something).
TEST(Aarch64Binary, NoFusedMultiplyAddOutsideTheNeonKernels) {
  const std::string code = output_of(std::string(AARCH64_OBJDUMP) + " -d --no-show-raw-insn '" +
                                     ZENTOR_FMU_AARCH64_SO + "'");
  ASSERT_FALSE(code.empty()) << "objdump -d cannot read " << ZENTOR_FMU_AARCH64_SO;
  const std::regex fused("\\s(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls|bfmla\\w*)\\s");
  const std::regex function_start("^[0-9a-f]+ <(.*)>:$");
  std::istringstream lines(code);
  std::string line, function;
  bool neon_fuses = false;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, function_start)) {
      function = m[1];
      continue;
    }
    if (!std::regex_search(line, fused)) continue;
    if (function.find("9LanesNeon") != std::string::npos) neon_fuses = true;
    else ADD_FAILURE() << "fused multiply-add in " << function << ": " << line;
  }
  EXPECT_TRUE(neon_fuses) << "no fused multiply-add in the neon kernels: nothing was told apart";
  EXPECT_NE(first_line_with(code, std::regex("\\sfmul\\s")), "") << "no floating-point product in the binary";
}

}  // namespace
