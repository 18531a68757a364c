#include "output_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"

namespace simhost {

OutputFiles::~OutputFiles() {
  if (!committed_) discard();
}

void OutputFiles::ensure_directory(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw HostError("cannot write into " + dir + ": it is not a directory");
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
      throw HostError("cannot write into " + dir + ": " + std::strerror(errno));
    }
    return;
  }
  // Create the missing components from the outermost inwards.
  std::vector<std::string> missing;
  std::string path = dir;
  while (!path.empty() && ::stat(path.c_str(), &st) != 0) {
    missing.push_back(path);
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) break;
    path = path.substr(0, slash);
    while (!path.empty() && path.back() == '/') path.pop_back();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
      throw HostError("cannot create directory " + *it + ": " + std::strerror(errno));
    }
    created_dirs_.push_back(*it);
  }
}

std::string OutputFiles::stage(const std::string& final_path) {
  const std::size_t slash = final_path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  std::string temp = dir + "." + base + ".part-" + std::to_string(::getpid());
  staged_.emplace_back(temp, final_path);
  return temp;
}

void OutputFiles::commit() {
  for (const auto& [temp, final_path] : staged_) {
    if (std::rename(temp.c_str(), final_path.c_str()) != 0) {
      throw HostError("cannot rename " + temp + " to " + final_path + ": " + std::strerror(errno));
    }
  }
  committed_ = true;
}

void OutputFiles::discard() noexcept {
  for (const auto& entry : staged_) ::unlink(entry.first.c_str());
  // Innermost first; rmdir leaves a directory that holds anything else.
  for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace simhost
