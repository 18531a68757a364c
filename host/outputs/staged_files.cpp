#include "outputs/staged_files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/file_paths.hpp"
#include "common/text.hpp"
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
  unsigned number = 0;  // the N of its names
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

// The run identity in a name simhost gives its temporary files (`suffix`
// ".part") or its kept copies (".keep"), whose NAME is `base` (any when
// `base` is empty) or a shortened `base`; empty for any other name.
std::string staged_identity(const std::string& name, const std::string& base, const std::string& suffix) {
  const std::string tag = kTempTag;
  if (name.size() < 1 + tag.size() + kIdentityDigits + 2 + suffix.size() || name[0] != '.') return "";
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return "";
  const std::size_t at = name.rfind(tag);
  if (at == std::string::npos || at < 1) return "";
  const std::string rest = name.substr(at + tag.size(), name.size() - suffix.size() - at - tag.size());
  if (rest.size() < kIdentityDigits + 2 || rest[kIdentityDigits] != '-') return "";
  if (!is_hex(rest.substr(0, kIdentityDigits))) return "";
  const std::string number = rest.substr(kIdentityDigits + 1);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return "";
  const std::string named = name.substr(1, at - 1);
  const bool matches = base.empty() || named == base ||
                       (!named.empty() && base.compare(0, named.size(), named) == 0 && named.size() < base.size());
  return matches ? rest.substr(0, kIdentityDigits) : "";
}

bool is_temporary_name(const std::string& name, const std::string& base) {
  return !staged_identity(name, base, kTempSuffix).empty();
}

// The final name a kept copy ".NAME.simhost-ID-N.keep" stands for: NAME.
std::string kept_name(const std::string& keep) { return keep.substr(1, keep.rfind(kTempTag) - 1); }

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

// The contents of a lock file: who holds it, for a person who finds it.
std::string lock_holder_line() {
  return "simhost run " + run_identity() + ", process " + std::to_string(::getpid()) + "\n";
}

// True when the file open on `fd` is a lock file as simhost writes them: a
// regular file with no other name, holding one line "simhost run ID,
// process N".
bool is_simhost_lock_file(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size > 128) return false;
  char text[129] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return false;
  const std::string line(text, static_cast<std::size_t>(n));
  const std::string head = "simhost run ";
  if (line.compare(0, head.size(), head) != 0 || line.back() != '\n') return false;
  const std::string identity = line.substr(head.size(), kIdentityDigits);
  return identity.size() == kIdentityDigits && is_hex(identity) &&
         line.compare(head.size() + kIdentityDigits, 10, ", process ") == 0;
}

// Syncs the directory `dir`, so that the names renamed or created in it
// survive a crash of the system; the errno of the failure, or 0.
int sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error == EINVAL ? 0 : error;  // a file system that cannot sync a directory has nothing to sync
}

// The journal's records: a type byte, the length of the rest (4 bytes, host
// order), then the fields, each ended by a NUL byte (paths hold none).
std::string journal_record(char type, std::initializer_list<std::string> fields) {
  std::string body;
  for (const std::string& field : fields) body += field + '\0';
  const std::uint32_t length = static_cast<std::uint32_t>(body.size());
  std::string record(1, type);
  record.append(reinterpret_cast<const char*>(&length), sizeof length);
  return record + body;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Record types.
constexpr char kMadeDirectory = 'D';
constexpr char kTookLock = 'L';
constexpr char kStagedFile = 'F';
constexpr char kKeeping = 'K';
constexpr char kRenaming = 'N';
constexpr char kRenamedFile = 'R';
constexpr char kSettling = 'S';
constexpr char kRunEnd = 'E';

}  // namespace

bool journal_run_end(int fd, int status) { return write_all(fd, journal_record(kRunEnd, {std::to_string(status)})); }

void StagedFiles::report(char type, std::initializer_list<std::string> fields) {
  if (journal_fd_ < 0) return;
  if (!write_all(journal_fd_, journal_record(type, fields))) {
    throw HostError(std::string("cannot report the run's files to simhost's supervising process: ") +
                    std::strerror(errno != 0 ? errno : EPIPE));
  }
}

const std::string& run_identity() {
  static const std::string identity = random_identity();
  return identity;
}

void refuse_unwritable(const std::string& target, const std::string& display) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
    throw HostError("cannot write " + display + ": " + std::strerror(errno));
  }
}

StagedFiles::StagedFiles() {
  run_identity();  // drawn now: abandon() may not allocate
}

StagedFiles::StagedFiles(Mirror) {}

StagedFiles::~StagedFiles() {
  abandon();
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
      report(kMadeDirectory, {d});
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
  // taken on a file that is no longer the one at `path` is taken again. A
  // lock file is written only when this run creates it; one a dead run left
  // is taken over as it stands, once it proves to be simhost's.
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed meanwhile by the run that held it
      if (errno == ELOOP) throw HostError("cannot lock " + dir + ": " + path + " is a symbolic link, not simhost's lock file");
      throw HostError("cannot create the lock file " + path + ": " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) {
        throw HostError("another simhost run is writing into " + dir + " (it holds " + path + ")");
      }
      throw HostError("cannot lock " + path + ": " + std::strerror(error));
    }
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || !same_inode(held, named)) {
      ::close(fd);
      continue;
    }
    if (!made && !is_simhost_lock_file(fd, held)) {
      ::close(fd);
      throw HostError("cannot lock " + dir + ": " + path +
                      " is not a lock file simhost made (another name of a file, or a file of other contents); "
                      "simhost neither writes nor removes it");
    }
    lock_path_ = path;
    locked_dir_ = dir;
    lock_fd_.store(fd);
    if (made) {
      const std::string holder = lock_holder_line();
      (void)!::pwrite(fd, holder.data(), holder.size(), 0);
    }
    report(kTookLock, {path});
    break;
  }
  resolve_dead_runs(dir);
}

void StagedFiles::resolve_dead_runs(const std::string& dir) {
  // Holding the lock of `dir`, this run knows every other run's file in it
  // for a dead run's.
  struct DeadRun {
    std::vector<std::string> parts, keeps;
  };
  std::map<std::string, DeadRun> dead;
  for (const std::string& name : entries_of(dir)) {
    if (const std::string id = staged_identity(name, "", kTempSuffix); !id.empty() && id != run_identity()) {
      dead[id].parts.push_back(name);
    } else if (const std::string kept = staged_identity(name, "", kKeepSuffix); !kept.empty() && kept != run_identity()) {
      dead[kept].keeps.push_back(name);
    }
  }
  long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  for (const auto& [id, run] : dead) {
    // The kept copies are made before the first rename and every temporary
    // file goes by its rename: with none left, the run's renames were all
    // done here and its files are final; with some left, it died amid them.
    const bool final = run.parts.empty();
    std::size_t put_back = 0, dropped = 0, left = 0, removed = 0;
    for (const std::string& keep : run.keeps) {
      const std::string kept = (fs::path(dir) / keep).string();
      struct stat st;
      if (::lstat(kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (final) {
        dropped += ::unlink(kept.c_str()) == 0;
        continue;
      }
      // A shortened NAME cannot be told from the whole one: left for the user.
      if (static_cast<long>(keep.size()) >= limit) {
        ++left;
        continue;
      }
      const std::string target = (fs::path(dir) / kept_name(keep)).string();
      struct stat at_target;
      if (::rename(kept.c_str(), target.c_str()) != 0) {
        ++left;
        continue;
      }
      // Renaming a name over another name of the same file leaves both.
      if (::lstat(kept.c_str(), &st) == 0 && ::lstat(target.c_str(), &at_target) == 0 && same_inode(st, at_target)) {
        ::unlink(kept.c_str());
      }
      ++put_back;
    }
    for (const std::string& part : run.parts) {
      const std::string temporary = (fs::path(dir) / part).string();
      if (::access(temporary.c_str(), F_OK) != 0) continue;
      remove_when_unlocked(temporary);
      removed += ::access(temporary.c_str(), F_OK) != 0;
    }
    std::string done;
    const auto add = [&done](std::size_t n, const std::string& what) {
      if (n > 0) done += (done.empty() ? "" : ", ") + what;
    };
    add(put_back, "put back " + counted(put_back, "file", "files") + " it had replaced");
    add(dropped, "removed " + counted(dropped, "kept copy", "kept copies") + " of files it had replaced (its files were final)");
    add(removed, "removed " + counted(removed, "temporary file", "temporary files"));
    add(left, "left " + counted(left, "kept copy", "kept copies") + " it could not put back");
    if (!done.empty()) std::fprintf(stderr, "simhost: a run that ended unsettled (%s) left files in %s: %s\n", id.c_str(), dir.c_str(), done.c_str());
  }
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
  entry->number = number;
  record(entry);
  report(kStagedFile, {std::to_string(number), replaces ? "1" : "0", entry->temp, entry->target, entry->backup});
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
  // Every file complete, synced, and every target checked before the first
  // rename.
  for (Entry* e = entries_.load(); e != nullptr; e = e->next) {
    const int fd = ::open(e->temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    int error = fd < 0 ? errno : (::fstat(fd, &st) != 0 ? errno : 0);
    if (error == 0 && (st.st_dev != e->device || st.st_ino != e->inode)) error = ESTALE;
    // The bits last, after the last write: a write clears set-ID bits.
    if (error == 0 && ::fchmod(fd, e->mode) != 0) error = errno;
    if (error == 0 && sync_ && ::fsync(fd) != 0) error = errno;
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
    if (!e->replaces) continue;
    report(kKeeping, {std::to_string(e->number)});
    if (::link(e->target.c_str(), e->backup.c_str()) == 0) e->backup_made.store(true);
  }
  // Undoes the renames done so far and throws, naming `display` and `error`.
  const auto fail = [this](const std::string& display, int error, Entry* failed) {
    std::string lost;
    for (Entry* r = entries_.load(); r != failed; r = r->next) {
      if (restore(*r)) continue;
      lost += (lost.empty() ? "" : ", ") + r->display;
      if (r->backup_made.load()) lost += " (the replaced file is " + r->backup + ")";
    }
    std::string message = "cannot write " + display + ": " + std::strerror(error);
    if (!lost.empty()) message += "; replaced already and not put back: " + lost;
    abandon();
    throw HostError(message);
  };
  for (Entry* e = entries_.load(); e != nullptr; e = e->next) {
    report(kRenaming, {std::to_string(e->number)});
    e->state.store(Entry::kRenaming);
    if (::rename(e->temp.c_str(), e->target.c_str()) == 0) {
      e->state.store(Entry::kRenamed);
      report(kRenamedFile, {std::to_string(e->number)});
      continue;
    }
    const int error = errno;
    e->state.store(Entry::kStaged);
    fail(e->display, error, e);
  }
  if (sync_) {
    // The new names, and the directories this run made in their parents.
    std::vector<std::string> dirs;
    for (Entry* e = entries_.load(); e != nullptr; e = e->next) dirs.push_back(directory_of(e->target));
    for (Directory* d = directories_.load(); d != nullptr; d = d->next) dirs.push_back(directory_of(d->path));
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    for (const std::string& dir : dirs) {
      if (const int error = sync_directory(dir)) fail("the directory " + dir, error, nullptr);
    }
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
  report(kSettling, {});
  phase_.store(kSettled);
  remove_kept_files();
}

void StagedFiles::remove_kept_files() noexcept {
  for (Entry* e = entries_.load(); e != nullptr; e = e->next) {
    if (e->backup_made.exchange(false)) ::unlink(e->backup.c_str());
    if (const int fd = e->hold_fd.exchange(-1); fd >= 0) ::close(fd);
  }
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
  } else {
    remove_kept_files();  // final already: what a settle cut short had left to do
  }
  unlock();
  if (phase_.load() != kSettled) {
    for (Directory* d = directories_.load(); d != nullptr; d = d->next) ::rmdir(d->path.c_str());
  }
}

void StagedFiles::unlock() noexcept {
  const int fd = lock_fd_.exchange(-1);
  if (fd < 0) return;
  // Held already by this description, or free again after the death of the
  // run that held it; held by another run that took it meanwhile, it is that
  // run's file.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(lock_path_.c_str());
  ::close(fd);
}

// ---- The journal, as the watching process keeps it -------------------------------------

FilesJournal::FilesJournal() : files_(StagedFiles::Mirror{}) {}

FilesJournal::~FilesJournal() {
  if (files_.abandoned_.exchange(true)) return;
  if (const int fd = files_.lock_fd_.exchange(-1); fd >= 0) ::close(fd);
}

void FilesJournal::take(const char* bytes, std::size_t size) {
  pending_.append(bytes, size);
  constexpr std::size_t kHead = 1 + sizeof(std::uint32_t);
  std::size_t at = 0;
  while (pending_.size() - at >= kHead) {
    std::uint32_t length = 0;
    std::memcpy(&length, pending_.data() + at + 1, sizeof length);
    if (pending_.size() - at - kHead < length) break;
    std::vector<std::string> fields;
    const std::string body = pending_.substr(at + kHead, length);
    for (std::size_t from = 0; from < body.size();) {
      const std::size_t end = body.find('\0', from);
      if (end == std::string::npos) break;
      fields.push_back(body.substr(from, end - from));
      from = end + 1;
    }
    apply(pending_[at], fields);
    at += kHead + length;
  }
  pending_.erase(0, at);
}

StagedFiles::Entry* FilesJournal::entry(const std::string& number) {
  for (StagedFiles::Entry* e = files_.entries_.load(); e != nullptr; e = e->next) {
    if (std::to_string(e->number) == number) return e;
  }
  return nullptr;
}

void FilesJournal::apply(char type, const std::vector<std::string>& fields) {
  using Entry = StagedFiles::Entry;
  switch (type) {
    case kMadeDirectory:
      if (fields.size() == 1) files_.directories_.store(new StagedFiles::Directory{files_.directories_.load(), fields[0]});
      return;
    case kTookLock:
      // This process's own description of the lock file: free once the run
      // has ended, taken then before the file is removed.
      if (fields.size() == 1 && files_.lock_fd_.load() < 0) {
        files_.lock_path_ = fields[0];
        files_.lock_fd_.store(::open(fields[0].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      }
      return;
    case kStagedFile:
      if (fields.size() == 5) {
        auto* e = new Entry;
        e->number = static_cast<unsigned>(std::strtoul(fields[0].c_str(), nullptr, 10));
        e->replaces = fields[1] == "1";
        e->temp = fields[2];
        e->target = fields[3];
        e->backup = fields[4];
        e->display = fields[3];
        files_.record(e);
      }
      return;
    case kKeeping:
      if (Entry* e = fields.size() == 1 ? entry(fields[0]) : nullptr) e->backup_made.store(true);
      return;
    case kRenaming:
      if (Entry* e = fields.size() == 1 ? entry(fields[0]) : nullptr) e->state.store(Entry::kRenaming);
      files_.phase_.store(kCommitting);
      return;
    case kRenamedFile:
      if (Entry* e = fields.size() == 1 ? entry(fields[0]) : nullptr) e->state.store(Entry::kRenamed);
      return;
    case kSettling:
      files_.phase_.store(kSettled);
      return;
    case kRunEnd:
      if (fields.size() == 1) reported_status_ = std::atoi(fields[0].c_str());
      return;
    default:
      return;
  }
}

bool FilesJournal::committing() const { return files_.phase_.load() >= kCommitting; }

void FilesJournal::resolve() noexcept { files_.abandon(); }

}  // namespace simhost
