// Output files that appear complete or not at all. A regular file (or a new
// one) is written under a hidden temporary name beside its final one,
// ".NAME.simhost-PID.part", and renamed when the whole run has succeeded; a
// symbolic link is followed to its target, and the target is what gets
// replaced, keeping its owner, group and permission bits; a file this process
// may not write is refused, as a plain write would be. Character devices (/dev/null, /dev/stdout) and FIFOs are written
// straight into as the run goes. Without commit() every temporary file, and
// every directory this run created, is removed again.
//
// An output directory is held with a lock file for the run (one run at a
// time per directory), and the temporary files that dead runs left in the
// places this run writes to are removed before it starts.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace simhost {

// Where to write one output: `path` is the temporary file, or the device or
// FIFO itself when `direct`.
struct StagedOutput {
  std::string path;
  bool direct = false;
};

class OutputFiles {
 public:
  OutputFiles() = default;
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Creates `dir` (and missing parents) unless it exists; throws HostError
  // when it cannot, or when the path exists and is no directory.
  void ensure_directory(const std::string& dir);

  // Takes the lock file DIR/.simhost.lock (removed again when this object
  // goes); throws HostError at once when another run holds it. Then removes
  // the temporary files of dead runs from DIR.
  void lock_directory(const std::string& dir);

  // Registers `final_path` (as the user named it) and tells where to write
  // it. Throws HostError for a directory, a file that is neither regular, a
  // character device nor a FIFO, and a file this process may not write (the
  // system's reason, as opening it for writing would give). Removes a dead
  // run's temporary file of the same final file first. The temporary file
  // is created here; when it will replace a file, with that file's owner and
  // group (where this process may set them) and its permission bits.
  StagedOutput stage(const std::string& final_path);

  // Throws HostError, naming the file and the system's reason, when `dir`
  // holds a frame or contact sheet that this process may not write: a run
  // into `dir` replaces or removes every one of them.
  void refuse_unwritable_run_files(const std::string& dir) const;

  // Renames every staged file to its final name. Throws HostError, naming the
  // final file and the system's reason, on failure.
  void commit();

  // After commit: removes from `dir` every file named as simhost names frames
  // (frame_NNNNNN.png) and the default contact sheet that is not among the
  // outputs of this run. Files of other names stay.
  void remove_earlier_frames(const std::string& dir);

  // Removes every temporary file and directory this run created and releases
  // the lock, as destruction without commit() does, for a run that ends
  // without unwinding (a hook that does not return, or that exits).
  void abandon() noexcept { discard(); }

 private:
  void discard() noexcept;
  void unlock() noexcept;

  struct Staged {
    std::string temp;     // temporary name; empty for a direct output
    std::string target;   // the file that the rename replaces
    std::string display;  // the name the user gave
  };
  std::vector<Staged> staged_;
  std::vector<std::string> created_dirs_;  // outermost first
  std::set<std::string> cleared_dirs_;     // dead runs' temporary files already removed
  std::string lock_path_;
  int lock_fd_ = -1;
  bool committed_ = false;
};

// The name of the default contact sheet, and where it goes in `dir`.
inline constexpr const char* kSheetName = "contact_sheet.png";
// The lock file a run holds in its output directory.
inline constexpr const char* kLockName = ".simhost.lock";
std::string default_sheet_path(const std::string& dir);

// Where frame `index` is written in `dir`: DIR/frame_NNNNNN.png (six digits
// at least), and whether a file name is one of these.
std::string frame_png_path(const std::string& dir, std::size_t index);
bool is_frame_name(const std::string& name);

// True for the names a run writes, replaces or removes in its output
// directory: the frames, the contact sheet and the lock file.
bool is_run_file_name(const std::string& name);

// The paths of the files in `dir` with such names; none when `dir` does not
// exist.
std::vector<std::string> run_files_in(const std::string& dir);

// True when `a` and `b` name the same file: the same device and inode when
// both exist, the same directory and name otherwise (links followed).
bool same_file(const std::string& a, const std::string& b);

// The file `path` names once symbolic links in its last component are
// followed (the path itself when it is no link; a dangling link gives the
// missing target). Throws HostError for a loop of links.
std::string follow_links(const std::string& path);

// True when `path`, its links followed, is a file directly in the directory
// `dir` whose name satisfies `is_name`.
bool names_a_file_in(const std::string& path, const std::string& dir, bool (*is_name)(const std::string&));

}  // namespace simhost
