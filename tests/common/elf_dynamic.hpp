// Reads what a built shared library shows the dynamic linker: its soname,
// the libraries it needs at load time and the symbols it exports.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace testing_elf {

struct DynamicInfo {
  std::string soname;
  std::vector<std::string> needed;
  std::set<std::string> exported;  // defined, global or weak, default/protected visibility
  std::string error;               // empty when the file was read
};

DynamicInfo read_dynamic(const std::string& path);

}  // namespace testing_elf
