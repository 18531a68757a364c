// Output files that appear complete or not at all: each is written under a
// hidden temporary name beside its final one and renamed when the whole run
// has succeeded. Without commit() every temporary file, and every directory
// this run created, is removed again.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace simhost {

class OutputFiles {
 public:
  OutputFiles() = default;
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Creates `dir` (and missing parents) unless it exists; throws HostError
  // when it cannot, or when the path exists and is no directory.
  void ensure_directory(const std::string& dir);

  // Registers `final_path` and returns the temporary name to write it under.
  std::string stage(const std::string& final_path);

  // Renames every staged file to its final name. Throws HostError on failure.
  void commit();

 private:
  void discard() noexcept;

  std::vector<std::pair<std::string, std::string>> staged_;  // temporary, final
  std::vector<std::string> created_dirs_;                    // outermost first
  bool committed_ = false;
};

}  // namespace simhost
