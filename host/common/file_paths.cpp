#include "common/file_paths.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/error.hpp"

namespace fs = std::filesystem;

namespace simhost {

std::string directory_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

std::string base_of(const std::string& path) { return fs::path(path).filename().string(); }

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

bool is_file_in(const std::string& path, const std::string& dir) {
  std::error_code ec;
  const bool same = fs::equivalent(directory_of(path), dir, ec);
  if (!ec) return same;
  std::error_code ea, eb;
  const fs::path a = fs::weakly_canonical(fs::absolute(directory_of(path), ea), ea);
  const fs::path b = fs::weakly_canonical(fs::absolute(dir, eb), eb);
  return !ea && !eb && a == b;
}

std::string follow_links(const std::string& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current.string();
    const fs::path target = fs::read_symlink(current, ec);
    if (ec) throw HostError("cannot follow the link " + path + ": " + ec.message());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  throw HostError("cannot follow the link " + path + ": " + std::strerror(ELOOP));
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const bool has_a = fs::exists(a, ea), has_b = fs::exists(b, eb);
  if (has_a && has_b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
  }
  if (has_a != has_b) return false;
  // Neither exists yet: the same name in the same directory.
  const std::string fa = follow_links(a), fb = follow_links(b);
  if (base_of(fa) != base_of(fb)) return false;
  std::error_code ec;
  const bool same_dir = fs::equivalent(directory_of(fa), directory_of(fb), ec);
  return ec ? directory_of(fa) == directory_of(fb) : same_dir;
}

}  // namespace simhost
