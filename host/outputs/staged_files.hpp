// Output files as one transaction: each file is written under a temporary
// name beside its final one and renamed over it only when the whole run has
// succeeded; until the run settles, every replaced file can be put back.
//
// A symbolic link is followed to its target, and the target is what gets
// replaced, keeping its owner and group where this process may set them and
// its permission bits, set-user-ID and set-group-ID included where this
// process may keep them. A file this process may not write is refused, as a
// plain write would be. Character devices, FIFOs and sockets are written
// straight into as the run goes.
//
// Names. Every temporary name carries the run's identity, 32 random
// hexadecimal digits that no other run shares, whatever its process ID
// namespace or machine: ".NAME.simhost-ID-N.part" (N counts the run's files;
// NAME is shortened when the whole would pass the system's limit on a name).
// A replaced file is held under a second name, ".NAME.simhost-ID-N.keep",
// from the first rename until the run settles.
//
// Liveness. A run holds its output directory's lock file, and a lock on each
// temporary file outside that directory, until it ends. A temporary file is a
// dead run's only when neither lock is held; only such files of other runs
// are removed, and only the ones a run finds where it writes.
//
// Clean-up. Everything this run created is recorded by name as it is created;
// abandon() removes exactly those names (and puts replaced files back). The
// same records, reported to the process that supervises the run
// (report_to), let that process do the same when the run's process dies
// (FilesJournal).
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace simhost {

// The lock file a run holds in its output directory.
inline constexpr const char* kLockName = ".simhost.lock";

// Where to write one output: `path` is the temporary file, or the device,
// FIFO or socket itself when `direct`.
struct StagedOutput {
  std::string path;
  bool direct = false;
};

class StagedFiles {
 public:
  StagedFiles();
  ~StagedFiles();  // abandons the run unless it has settled
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Creates `dir` (and missing parents) unless it exists; throws HostError
  // when it cannot, or when the path exists and is no directory.
  void ensure_directory(const std::string& dir);

  // Takes the lock file DIR/.simhost.lock (it names this run), removed again
  // when the run ends; throws HostError at once when another run holds it,
  // and when a file of that name is not a lock file simhost made (a hard
  // link, a user's file): nothing is ever written into a file simhost did
  // not create. Then resolves what dead runs left in DIR, with a line on
  // standard error per dead run: its temporary files removed; its kept
  // copies removed when all its renames were done there (its files were
  // final), else put back over the names they were kept for.
  void lock_directory(const std::string& dir);

  // Registers `final_path` (as the user named it) and tells where to write
  // it. Throws HostError for a directory, a file that is neither regular, a
  // character device, a FIFO nor a socket, and a file this process may not
  // write (the system's reason, as opening it for writing would give).
  // Removes a dead run's temporary file of the same final file first. The
  // temporary file is created here, private until commit(); when it will
  // replace a file, with that file's owner and group where this process may
  // set them.
  StagedOutput stage(const std::string& final_path);

  // Gives every staged file its final name, all or none: first every
  // temporary file gets its final permission bits (after its last byte, so
  // that the set-ID bits stay), is synced to its disk (unless sync is off)
  // and every target is checked; then each
  // replaced file is kept under its ".keep" name and the renames follow.
  // When one fails, the files already renamed are put back (the replaced
  // ones from their ".keep" names, the new ones removed) and HostError names
  // the file, the system's reason and any file that could not be put back.
  // Last, every directory that received a file is synced: once commit()
  // returns, the new names survive a crash of the system.
  void commit();

  // Leaves out the syncs of commit() (--no-sync): faster on a disk, and a
  // crash of the system soon after the run may leave empty or partial files
  // at the final names.
  void skip_sync() { sync_ = false; }

  // Reports every name this run creates or keeps, and each step of its
  // commit, on descriptor `fd` as it happens, before the step where that
  // matters (see FilesJournal): a process that watches the run can then
  // undo or finish what the run leaves when it dies. A report that cannot be
  // written fails the step.
  void report_to(int fd) { journal_fd_ = fd; }

  // After commit(): the run's outcome is final; the kept files go. The lock
  // stays until the object goes (or abandon()), so that what the run still
  // does in its directory is done before another run may start there.
  void settle();

  // Ends the run without its outputs: removes every temporary file, puts
  // back every file already replaced, removes every directory this run
  // created (when empty) and releases the lock. Only async-signal-safe calls;
  // once only, whoever calls it first.
  void abandon() noexcept;

 private:
  friend class FilesJournal;
  struct Mirror {};
  explicit StagedFiles(Mirror);  // FilesJournal's copy: no run of its own
  void report(char type, std::initializer_list<std::string> fields);
  struct Entry;
  struct Directory;
  void record(Entry* entry);
  bool restore(Entry& entry) noexcept;
  void remove_kept_files() noexcept;
  void unlock() noexcept;
  void remove_dead_runs_temporaries(const std::string& dir, const std::string& base);
  void resolve_dead_runs(const std::string& dir);

  std::atomic<Entry*> entries_{nullptr};        // newest first
  std::atomic<Directory*> directories_{nullptr};  // innermost first
  std::atomic<bool> abandoned_{false};
  std::atomic<int> phase_{0};
  std::string locked_dir_;
  std::string lock_path_;
  std::atomic<int> lock_fd_{-1};
  unsigned count_ = 0;  // files staged, for the N of the temporary names
  int journal_fd_ = -1;
  bool sync_ = true;
};

// What a run reported with StagedFiles::report_to, kept by the process that
// watches it: every temporary file, kept file, renamed file, directory and
// lock of the run by name. When the run's process ends without settling its
// files, resolve() does what the run's own abandon() would have done (every
// temporary file removed, every replaced file put back, every new file and
// directory removed); when it ended after its commit was final, resolve()
// removes the kept copies the run had no time to remove. The lock file goes
// either way, unless another run holds it by then.
class FilesJournal {
 public:
  FilesJournal();
  ~FilesJournal();  // leaves the files as they are, unless resolve() was called
  FilesJournal(const FilesJournal&) = delete;
  FilesJournal& operator=(const FilesJournal&) = delete;
  // Reads what the run's process wrote on its pipe, `size` bytes at a time.
  void take(const char* bytes, std::size_t size);
  // The status the run's process reported it ends with (journal_run_end), or
  // -1 when it reported none.
  int reported_status() const { return reported_status_; }
  void resolve() noexcept;
  // True when the run had begun to give its files their final names.
  bool committing() const;

 private:
  void apply(char type, const std::vector<std::string>& fields);
  StagedFiles::Entry* entry(const std::string& number);

  StagedFiles files_;
  std::string pending_;
  int reported_status_ = -1;
};

// The run's last report on `fd`: it ends with exit status `status`, its files
// resolved and its message or summary written. False when it cannot be
// written.
bool journal_run_end(int fd, int status);

// The identity of this run in temporary names and the lock file: 32
// hexadecimal digits, random, the same for the whole process.
const std::string& run_identity();

// Throws HostError when this process may not write `target` (links
// followed), as opening it for writing would; messages name `display`.
void refuse_unwritable(const std::string& target, const std::string& display);

}  // namespace simhost
