#include "outputs/staged_files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/file_paths.hpp"
#include "outputs/output_stream.hpp"

namespace fs = std::filesystem;

namespace simhost {

// One staged file. Its names are set before it is recorded and never change
// after; what abandon() reads besides (`state`, `backup_made`, `hold_fd`) is
// atomic, so a signal handler may walk the entries at any time. The other
// fields are the main path's alone.
struct StagedFiles::Entry {
  enum State { kStaged, kRenaming, kRenamed, kPutBack };
  Entry* next = nullptr;
  std::string temp;     // the temporary name
  std::string target;   // the file the rename replaces
  std::string backup;   // where a replaced file is kept until the run settles
  std::string display;  // the name the user gave
  bool replaces = false;
  mode_t mode = 0;      // the permission bits of the replacement
  dev_t device = 0;     // the temporary file's identity
  ino_t inode = 0;
  std::atomic<int> hold_fd{-1};  // a lock that shows the temporary file is live
  std::atomic<int> state{kStaged};
  std::atomic<bool> backup_made{false};
};

struct StagedFiles::Directory {
  Directory* next = nullptr;
  std::string path;
};

namespace {

constexpr const char* kTempTag = ".simhost-";
constexpr const char* kTempSuffix = ".part";
constexpr const char* kKeepSuffix = ".keep";
constexpr std::size_t kIdentityDigits = 32;

enum Phase { kOpen, kCommitting, kCommitted, kSettled };

std::atomic<StagedFiles*> g_active{nullptr};

std::string random_identity() {
  unsigned char bytes[kIdentityDigits / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      throw HostError(std::string("cannot draw the run's identity: ") + std::strerror(errno));
    }
  }
  std::string hex;
  for (unsigned char b : bytes) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

bool is_hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ".BASE.simhost-ID-N" + `suffix` in the directory of `target`, BASE cut so
// that the name fits the directory's limit on a name.
std::string staged_name(const std::string& target, unsigned number, const char* suffix) {
  const std::string dir = directory_of(target);
  const std::string tail = kTempTag + run_identity() + "-" + std::to_string(number) + suffix;
  long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  std::string base = base_of(target);
  const std::size_t room = static_cast<std::size_t>(limit) - 1 - std::min<std::size_t>(tail.size(), limit - 1);
  if (base.size() > room) base.resize(room);
  return (fs::path(dir) / ("." + base + tail)).string();
}

// True for a name simhost gives its temporary files, whose NAME is `base`
// (any when `base` is empty) or a shortened `base`.
bool is_temporary_name(const std::string& name, const std::string& base) {
  const std::string tag = kTempTag, suffix = kTempSuffix;
  if (name.size() < 1 + tag.size() + kIdentityDigits + 2 + suffix.size() || name[0] != '.') return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::size_t at = name.rfind(tag);
  if (at == std::string::npos || at < 1) return false;
  const std::string rest = name.substr(at + tag.size(), name.size() - suffix.size() - at - tag.size());
  if (rest.size() < kIdentityDigits + 2 || rest[kIdentityDigits] != '-') return false;
  if (!is_hex(rest.substr(0, kIdentityDigits))) return false;
  const std::string number = rest.substr(kIdentityDigits + 1);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::string named = name.substr(1, at - 1);
  return base.empty() || named == base || (!named.empty() && base.compare(0, named.size(), named) == 0 && named.size() < base.size());
}

// True when a lock on `path` is held by another open description (another
// run); a file that cannot be opened holds none.
bool lock_is_held(const std::string& path, int operation) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, operation | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Removes `path`, a temporary file, when no run holds a lock on it: the run
// that made it is gone. The name is removed only while it still names the
// file whose lock was tried.
void remove_when_unlocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held, named;
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && same_inode(held, named)) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

// The permission bits a replacement of `existing` gets: all of them, except
// set-user-ID and set-group-ID when the owner or the group could not be kept.
mode_t replacement_mode(const struct stat& existing, const struct stat& made) {
  mode_t mode = existing.st_mode & 07777;
  if (made.st_uid != existing.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (made.st_gid != existing.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  return mode;
}

// Creates the temporary file `temp` afresh (O_EXCL: never through whatever
// is at that name), private; a replacement gets the replaced file's owner
// and group where this process may set them. Returns the open descriptor.
int create_temporary(const std::string& temp, const struct stat* existing, const std::string& display) {
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, existing != nullptr ? 0600 : 0666);
  if (fd < 0) throw HostError("cannot create " + display + ": " + std::strerror(errno));
  if (existing != nullptr && ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
    (void)!::fchown(fd, static_cast<uid_t>(-1), existing->st_gid);  // the group alone, when a member may
  }
  return fd;
}

}  // namespace

const std::string& run_identity() {
  static const std::string identity = random_identity();
  return identity;
}

void refuse_unwritable(const std::string& target, const std::string& display) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
    throw HostError("cannot write " + display + ": " + std::strerror(errno));
  }
}

void abandon_active_outputs() noexcept {
  if (StagedFiles* active = g_active.load()) active->abandon();
}

StagedFiles::StagedFiles() {
  run_identity();  // drawn now: abandon() may not allocate
  g_active.store(this);
}

StagedFiles::~StagedFiles() {
  abandon();
  StagedFiles* self = this;
  g_active.compare_exchange_strong(self, nullptr);
  for (Entry* e = entries_.exchange(nullptr); e != nullptr;) delete std::exchange(e, e->next);
  for (Directory* d = directories_.exchange(nullptr); d != nullptr;) delete std::exchange(d, d->next);
}

void StagedFiles::ensure_directory(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) throw HostError("cannot write into " + dir + ": it is not a directory");
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
      throw HostError("cannot write into " + dir + ": " + std::strerror(errno));
    }
    return;
  }
  // The missing components, outermost first; each is recorded as it is made,
  // so a failed run removes exactly the directories it made.
  std::vector<std::string> missing;
  for (fs::path p = fs::path(dir).lexically_normal(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    if (p.has_filename()) missing.insert(missing.begin(), p.string());
    if (p == p.parent_path()) break;
  }
  for (const std::string& d : missing) {
    auto* made = new Directory{directories_.load(), d};
    if (::mkdir(d.c_str(), 0777) == 0) {
      directories_.store(made);
    } else {
      const int error = errno;
      delete made;
      if (error != EEXIST) throw HostError("cannot create directory " + d + ": " + std::strerror(error));
    }
  }
}

void StagedFiles::lock_directory(const std::string& dir) {
  const std::string path = (fs::path(dir) / kLockName).string();
  // The holder removes the lock file before it lets go of the lock, so a lock
  // taken on a file that is no longer the one at `path` is taken again.
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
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
      lock_path_ = path;
      locked_dir_ = dir;
      lock_fd_.store(fd);
      // Who holds it, for a person who finds it.
      const std::string holder = "simhost run " + run_identity() + ", process " + std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, holder.data(), holder.size(), 0);
      break;
    }
    ::close(fd);
  }
  remove_dead_runs_temporaries(dir, "");
}

void StagedFiles::remove_dead_runs_temporaries(const std::string& dir, const std::string& base) {
  const bool ours = !locked_dir_.empty() && is_file_in((fs::path(dir) / kLockName).string(), locked_dir_);
  // A directory another run holds is that run's: every temporary file in it
  // may be one of its frames.
  if (!ours && lock_is_held((fs::path(dir) / kLockName).string(), LOCK_SH)) return;
  for (const std::string& name : entries_of(dir)) {
    if (is_temporary_name(name, base) && name.find(run_identity()) == std::string::npos) {
      remove_when_unlocked((fs::path(dir) / name).string());
    }
  }
}

void StagedFiles::record(Entry* entry) {
  entry->next = entries_.load();
  entries_.store(entry);
}

StagedOutput StagedFiles::stage(const std::string& final_path) {
  std::error_code ec;
  // A device, FIFO or socket, also behind a link, is written through the
  // name given.
  const fs::file_status given = fs::status(final_path, ec);
  if (fs::is_character_file(given) || fs::is_fifo(given) || fs::is_socket(given)) return {final_path, true};
  const std::string target = follow_links(final_path);
  const fs::file_status st = fs::status(target, ec);
  if (fs::is_directory(st)) throw HostError("cannot write " + final_path + ": it is a directory");
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    throw HostError("cannot write " + final_path + ": not a regular file, character device, FIFO or socket");
  }
  struct stat existing;
  const bool replaces = fs::exists(st) && ::stat(target.c_str(), &existing) == 0;
  if (replaces) refuse_unwritable(target, final_path);
  const std::string dir = directory_of(target);
  const bool in_locked_dir = !locked_dir_.empty() && is_file_in(target, locked_dir_);
  if (!in_locked_dir) remove_dead_runs_temporaries(dir, base_of(target));

  // Recorded before the file exists, so that no moment leaves a file of this
  // run that abandon() does not know (the name is this run's alone).
  auto* entry = new Entry;
  const unsigned number = ++count_;
  entry->temp = staged_name(target, number, kTempSuffix);
  entry->backup = staged_name(target, number, kKeepSuffix);
  entry->target = target;
  entry->display = final_path;
  entry->replaces = replaces;
  record(entry);
  const int fd = create_temporary(entry->temp, replaces ? &existing : nullptr, final_path);
  struct stat made;
  if (::fstat(fd, &made) != 0) {
    const int error = errno;
    ::close(fd);
    throw HostError("cannot create " + final_path + ": " + std::strerror(error));
  }
  entry->device = made.st_dev;
  entry->inode = made.st_ino;
  entry->mode = replaces ? replacement_mode(existing, made) : (made.st_mode & 07777);
  // Outside the locked directory, the file's own lock tells other runs that
  // it is live. (Inside, the directory's lock does.)
  if (!in_locked_dir && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    entry->hold_fd.store(fd);
  } else {
    ::close(fd);
  }
  return {entry->temp, false};
}

void StagedFiles::commit() {
  phase_.store(kCommitting);
  // Every file complete and every target checked before the first rename.
  for (Entry* e = entries_.load(); e != nullptr; e = e->next) {
    const int fd = ::open(e->temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    int error = fd < 0 ? errno : (::fstat(fd, &st) != 0 ? errno : 0);
    if (error == 0 && (st.st_dev != e->device || st.st_ino != e->inode)) error = ESTALE;
    // The bits last, after the last write: a write clears set-ID bits.
    if (error == 0 && ::fchmod(fd, e->mode) != 0) error = errno;
    if (fd >= 0) ::close(fd);
    if (error != 0) throw HostError("cannot write " + e->display + ": " + std::strerror(error));
    struct stat existing;
    if (::lstat(e->target.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode)) throw HostError("cannot write " + e->display + ": it is a directory");
      if (!S_ISREG(existing.st_mode)) throw HostError("cannot write " + e->display + ": it is no longer a regular file");
    } else if (e->replaces) {
      e->replaces = false;  // removed meanwhile: nothing to keep
    }
  }
  for (Entry* e = entries_.load(); e != nullptr; e = e->next) {
    if (e->replaces && ::link(e->target.c_str(), e->backup.c_str()) == 0) e->backup_made.store(true);
  }
  for (Entry* e = entries_.load(); e != nullptr; e = e->next) {
    e->state.store(Entry::kRenaming);
    if (::rename(e->temp.c_str(), e->target.c_str()) == 0) {
      e->state.store(Entry::kRenamed);
      continue;
    }
    const int error = errno;
    e->state.store(Entry::kStaged);
    std::string lost;
    for (Entry* r = entries_.load(); r != e; r = r->next) {
      if (restore(*r)) continue;
      lost += (lost.empty() ? "" : ", ") + r->display;
      if (r->backup_made.load()) lost += " (the replaced file is " + r->backup + ")";
    }
    std::string message = "cannot write " + e->display + ": " + std::strerror(error);
    if (!lost.empty()) message += "; replaced already and not put back: " + lost;
    abandon();
    throw HostError(message);
  }
  phase_.store(kCommitted);
}

// Puts back what the rename of `e` replaced; false when it cannot (the
// replaced file then stays under its ".keep" name, when it has one).
bool StagedFiles::restore(Entry& e) noexcept {
  if (e.state.load() != Entry::kRenamed) return true;
  if (e.backup_made.load()) {
    if (::rename(e.backup.c_str(), e.target.c_str()) != 0) return false;
    e.backup_made.store(false);
  } else if (e.replaces) {
    return false;  // no second name was possible: the new file stays
  } else {
    ::unlink(e.target.c_str());
  }
  e.state.store(Entry::kPutBack);
  return true;
}

void StagedFiles::settle() {
  phase_.store(kSettled);
  for (Entry* e = entries_.load(); e != nullptr; e = e->next) {
    if (e->backup_made.exchange(false)) ::unlink(e->backup.c_str());
    if (const int fd = e->hold_fd.exchange(-1); fd >= 0) ::close(fd);
  }
  unlock();
}

void StagedFiles::abandon() noexcept {
  if (abandoned_.exchange(true)) return;
  if (phase_.load() != kSettled) {
    for (Entry* e = entries_.load(); e != nullptr; e = e->next) {
      const int state = e->state.load();
      if (state == Entry::kStaged || (state == Entry::kRenaming && ::access(e->temp.c_str(), F_OK) == 0)) {
        ::unlink(e->temp.c_str());
        e->state.store(Entry::kPutBack);
      } else if (state == Entry::kRenaming) {
        e->state.store(Entry::kRenamed);  // the rename was done
      }
      if (restore(*e) && e->backup_made.exchange(false)) ::unlink(e->backup.c_str());
      if (const int fd = e->hold_fd.exchange(-1); fd >= 0) ::close(fd);
    }
  }
  unlock();
  if (phase_.load() != kSettled) {
    for (Directory* d = directories_.load(); d != nullptr; d = d->next) ::rmdir(d->path.c_str());
  }
}

void StagedFiles::unlock() noexcept {
  const int fd = lock_fd_.exchange(-1);
  if (fd < 0) return;
  ::unlink(lock_path_.c_str());
  ::close(fd);
}

}  // namespace simhost
