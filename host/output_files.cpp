#include "output_files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"
#include "files.hpp"

namespace fs = std::filesystem;

namespace simhost {
namespace {

constexpr const char* kTempTag = ".simhost-";
constexpr const char* kTempSuffix = ".part";

// The directory part of `path` ("." for a bare name).
std::string directory_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

std::string base_of(const std::string& path) { return fs::path(path).filename().string(); }

std::string temp_name(const std::string& target) {
  return (fs::path(directory_of(target)) / ("." + base_of(target) + kTempTag + std::to_string(::getpid()) + kTempSuffix))
      .string();
}

bool process_is_gone(long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The names in `dir`; none when it cannot be read.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// True when `path` is a file directly in `dir`; either may not exist yet.
bool is_file_in(const std::string& path, const std::string& dir) {
  std::error_code ec;
  const bool same = fs::equivalent(directory_of(path), dir, ec);
  if (!ec) return same;
  std::error_code ea, eb;
  const fs::path a = fs::weakly_canonical(fs::absolute(directory_of(path), ea), ea);
  const fs::path b = fs::weakly_canonical(fs::absolute(dir, eb), eb);
  return !ea && !eb && a == b;
}

// True for simhost's temporary names (".NAME.simhost-PID.part") whose PID is
// no running process; `base`, when not empty, must be NAME.
bool is_dead_runs_temporary(const std::string& name, const std::string& base) {
  const std::string tag = kTempTag, suffix = kTempSuffix;
  if (name.size() < 1 + tag.size() + 1 + suffix.size() || name[0] != '.') return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::size_t at = name.rfind(tag);
  if (at == std::string::npos || at < 1) return false;
  if (!base.empty() && (at - 1 != base.size() || name.compare(1, at - 1, base) != 0)) return false;
  const std::string digits = name.substr(at + tag.size(), name.size() - suffix.size() - at - tag.size());
  if (digits.empty() || digits.size() > 10) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return process_is_gone(std::strtol(digits.c_str(), nullptr, 10));
}

void remove_dead_runs_temporaries(const std::string& dir, const std::string& base) {
  for (const std::string& name : entries_of(dir)) {
    std::error_code ec;
    if (is_dead_runs_temporary(name, base)) fs::remove(fs::path(dir) / name, ec);
  }
}

// Refuses `target` (links followed) when this process may not write it, as
// opening it for writing would: a file its owner made read-only stays.
void refuse_unwritable(const std::string& target, const std::string& display) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
    throw HostError("cannot write " + display + ": " + std::strerror(errno));
  }
}

// The permission bits a replacement of `existing` gets: all of them, except
// set-user-ID and set-group-ID when the owner or the group could not be kept.
mode_t replacement_mode(const struct stat& existing, const struct stat& made) {
  mode_t mode = existing.st_mode & 07777;
  if (made.st_uid != existing.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (made.st_gid != existing.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  return mode;
}

// Creates the temporary file `temp` afresh (never through whatever an earlier
// process left at that name). The replacement of an existing file starts
// private, then gets that file's owner and group where this process may set
// them, then its permission bits, all before the first byte is written.
void create_temporary(const std::string& temp, const struct stat* existing, const std::string& display) {
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing != nullptr ? 0600 : 0666);
  if (fd < 0) throw HostError("cannot create " + display + ": " + std::strerror(errno));
  if (existing == nullptr) {
    ::close(fd);
    return;
  }
  if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
    (void)!::fchown(fd, static_cast<uid_t>(-1), existing->st_gid);  // the group alone, when a member may
  }
  struct stat made;
  int error = ::fstat(fd, &made) != 0 ? errno : 0;
  if (error == 0 && ::fchmod(fd, replacement_mode(*existing, made)) != 0) error = errno;
  ::close(fd);
  if (error != 0) throw HostError("cannot write " + display + ": " + std::strerror(error));
}

}  // namespace

std::string frame_png_path(const std::string& dir, std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06zu.png", index);
  return (fs::path(dir) / name).string();
}

std::string default_sheet_path(const std::string& dir) { return (fs::path(dir) / kSheetName).string(); }

bool is_run_file_name(const std::string& name) {
  return is_frame_name(name) || name == kSheetName || name == kLockName;
}

std::vector<std::string> run_files_in(const std::string& dir) {
  std::vector<std::string> paths;
  for (const std::string& name : entries_of(dir)) {
    if (is_run_file_name(name)) paths.push_back((fs::path(dir) / name).string());
  }
  return paths;
}

bool is_frame_name(const std::string& name) {
  const std::string head = "frame_", tail = ".png";
  if (name.size() < head.size() + 6 + tail.size()) return false;
  if (name.compare(0, head.size(), head) != 0) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()),
                     name.end() - static_cast<std::ptrdiff_t>(tail.size()), [](char c) { return c >= '0' && c <= '9'; });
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

bool names_a_file_in(const std::string& path, const std::string& dir, bool (*is_name)(const std::string&)) {
  const std::string target = follow_links(path);
  return (is_name(base_of(path)) && is_file_in(path, dir)) || (is_name(base_of(target)) && is_file_in(target, dir));
}

OutputFiles::~OutputFiles() {
  if (!committed_) discard();
  unlock();
}

void OutputFiles::ensure_directory(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) throw HostError("cannot write into " + dir + ": it is not a directory");
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
      throw HostError("cannot write into " + dir + ": " + std::strerror(errno));
    }
    return;
  }
  // The missing components, outermost first, so that a failed run removes
  // exactly the directories it made.
  std::vector<std::string> missing;
  for (fs::path p = fs::path(dir).lexically_normal(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    if (p.has_filename()) missing.insert(missing.begin(), p.string());
    if (p == p.parent_path()) break;
  }
  for (const std::string& d : missing) {
    if (fs::create_directory(d, ec)) {
      created_dirs_.push_back(d);
    } else if (ec) {
      throw HostError("cannot create directory " + d + ": " + ec.message());
    }
  }
}

void OutputFiles::lock_directory(const std::string& dir) {
  const std::string path = (fs::path(dir) / kLockName).string();
  // The holder removes the lock file before it lets go of the lock, so a lock
  // taken on a file that is no longer the one at `path` is taken again.
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw HostError("cannot create the lock file " + path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) {
        throw HostError("another simhost run is writing into " + dir + " (it holds " + path + ")");
      }
      throw HostError("cannot lock " + path + ": " + std::strerror(error));
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && same_inode(held, named)) {
      lock_fd_ = fd;
      lock_path_ = path;
      break;
    }
    ::close(fd);
  }
  remove_dead_runs_temporaries(dir, "");
  cleared_dirs_.insert(dir);
}

void OutputFiles::unlock() noexcept {
  if (lock_fd_ < 0) return;
  ::unlink(lock_path_.c_str());
  ::close(lock_fd_);
  lock_fd_ = -1;
}

StagedOutput OutputFiles::stage(const std::string& final_path) {
  std::error_code ec;
  // A device or FIFO, also behind a link (/dev/stdout to a pipe), is written
  // through the name given.
  const fs::file_status given = fs::status(final_path, ec);
  if (fs::is_character_file(given) || fs::is_fifo(given) || fs::is_socket(given)) {
    staged_.push_back({"", final_path, final_path});
    return {final_path, true};
  }
  const std::string target = follow_links(final_path);
  const fs::file_status st = fs::status(target, ec);
  if (fs::is_directory(st)) throw HostError("cannot write " + final_path + ": it is a directory");
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    throw HostError("cannot write " + final_path + ": not a regular file, character device or FIFO");
  }
  struct stat existing;
  const bool replaces = fs::exists(st) && ::stat(target.c_str(), &existing) == 0;
  if (replaces) refuse_unwritable(target, final_path);
  if (cleared_dirs_.count(directory_of(target)) == 0) remove_dead_runs_temporaries(directory_of(target), base_of(target));
  std::string temp = temp_name(target);
  staged_.push_back({temp, target, final_path});
  create_temporary(temp, replaces ? &existing : nullptr, final_path);
  return {temp, false};
}

void OutputFiles::refuse_unwritable_run_files(const std::string& dir) const {
  for (const std::string& path : run_files_in(dir)) {
    if (base_of(path) != kLockName) refuse_unwritable(path, path);
  }
}

void OutputFiles::commit() {
  for (const Staged& s : staged_) {
    if (s.temp.empty()) continue;
    std::error_code ec;
    fs::rename(s.temp, s.target, ec);
    if (ec) throw HostError("cannot write " + s.display + ": " + ec.message());
  }
  committed_ = true;
}

void OutputFiles::remove_earlier_frames(const std::string& dir) {
  std::set<std::string> ours;
  for (const Staged& s : staged_) {
    if (is_file_in(s.display, dir)) ours.insert(base_of(s.display));
  }
  for (const std::string& name : entries_of(dir)) {
    std::error_code ec;
    if ((is_frame_name(name) || name == kSheetName) && ours.count(name) == 0) fs::remove(fs::path(dir) / name, ec);
  }
}

void OutputFiles::discard() noexcept {
  for (const Staged& s : staged_) {
    if (!s.temp.empty()) ::unlink(s.temp.c_str());
  }
  unlock();
  // Innermost first; a directory that holds anything else stays.
  for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace simhost
