// The outputs of `simhost run`: a PNG per kept frame in --out, the raw grey
// stream and the contact sheet. Files are staged and appear together when
// the whole run succeeds (StagedFiles); standard output is written as the
// run goes, where it stands.
//
// What --out holds is the run's: frame_NNNNNN.png (six digits at least), the
// contact sheet and the lock file. After a run it holds exactly that run's
// frames and sheet; files of other names, and files that only look like
// frames, stay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inputs/read_file.hpp"
#include "outputs/contact_sheet.hpp"
#include "outputs/output_stream.hpp"
#include "outputs/png_frame_pool.hpp"
#include "outputs/staged_files.hpp"
#include "run/run_options.hpp"

namespace simhost {

// One output of the run as the user named it: standard output ("-", or a
// name of the descriptor standard output is), or a path.
struct NamedOutput {
  std::string path;
  std::string display;
  std::string flag;              // "--raw", "--sheet"; empty for the default sheet in --out
  bool standard_output = false;

  NamedOutput() = default;
  NamedOutput(const std::string& given, const std::string& flag);
  bool wanted() const { return !path.empty(); }
  // "--raw FILE", "--sheet FILE" or "the contact sheet FILE".
  std::string described() const;
};

class RunOutputs {
 public:
  // Refuses (UsageError), before anything is written, outputs that would
  // destroy each other or the run's own files in --out, and a raw stream or
  // sheet that names a directory; then (Refusal) outputs that would replace
  // or remove the input, the plug-in or simhost.
  explicit RunOutputs(const RunOptions& o);

  // Throws Refusal when an output would replace `files`, or when the run
  // would replace or remove one of them in --out (a frame, the contact sheet
  // or the lock file there); also through links, hard links and "..".
  void refuse_overwriting(const std::vector<ReadFile>& files) const;

  // An output on standard output keeps it to itself: the summary goes to
  // standard error instead.
  bool summary_to_stderr() const { return raw_.standard_output || sheet_.standard_output; }

  // Locks --out and clears it of dead runs' temporary files, refuses what
  // stands in the way of the frames of a run of `steps` steps (0: unknown),
  // and creates every file now (under a temporary name unless it is standard
  // output, a device or a FIFO), so an unusable place fails before the first
  // step.
  void open(std::size_t steps);

  // The grey frame of step `step`. Its PNG is written on the pool's
  // threads; the failure of an earlier frame's PNG is thrown here.
  void add(std::size_t step, const std::uint8_t* grey);

  // Waits for the PNG frames, closes the raw stream and writes the contact
  // sheet.
  void finish();

  // Gives every file its final name, all or none (StagedFiles::commit); until
  // settle(), abandoning the run puts back what was replaced.
  void commit() { files_.commit(); }

  // The run is final: the replaced files' kept copies go, and --out then
  // holds exactly this run's frames and sheet.
  void settle();

  // Reports every file the run creates or keeps on `fd`, for the process
  // that supervises the run (StagedFiles::report_to).
  void report_files_to(int fd) { files_.report_to(fd); }

  // The summary's lines about the outputs, for a run of `steps` steps.
  std::string describe(std::size_t steps) const;

 private:
  void refuse_clashes() const;
  void refuse_unusable_run_files(std::size_t steps) const;
  void remove_earlier_frames() const;

  const RunOptions& o_;
  NamedOutput raw_;
  NamedOutput sheet_;
  StagedFiles files_;
  OutputStream raw_stream_;
  StagedOutput sheet_target_;
  ContactSheet sheet_frames_;
  std::vector<std::string> frame_names_;  // the frames this run wrote into --out
  std::size_t pngs_ = 0;
  // Last: destroyed first, so its threads have stopped before files_ cleans
  // up after a failed run.
  PngFramePool png_frames_;
};

// The name of the default contact sheet, and where it goes in `dir`.
inline constexpr const char* kSheetName = "contact_sheet.png";
std::string default_sheet_path(const std::string& dir);

// Where frame `index` is written in `dir`: DIR/frame_NNNNNN.png (six digits
// at least), and whether a name is exactly such a name.
std::string frame_png_path(const std::string& dir, std::size_t index);
bool is_frame_name(const std::string& name);

// True when `path` is a frame as simhost writes them: a regular file (no
// link) with a frame's name holding a 320 x 256 8-bit grey PNG.
bool is_simhost_frame(const std::string& path);

// True for the names a run writes, replaces or removes in its output
// directory: the frames, the contact sheet and the lock file.
bool is_run_file_name(const std::string& name);

// The paths of the files in `dir` with such names; none when `dir` does not
// exist.
std::vector<std::string> run_files_in(const std::string& dir);

// True when `path`, its links followed, is a file directly in the directory
// `dir` whose name satisfies `is_name`.
bool names_a_file_in(const std::string& path, const std::string& dir, bool (*is_name)(const std::string&));

}  // namespace simhost
