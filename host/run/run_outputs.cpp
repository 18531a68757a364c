#include "run/run_outputs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/file_paths.hpp"
#include "common/text.hpp"
#include "outputs/console.hpp"
#include "outputs/png_writer.hpp"
#include "plugin/frame_geometry.hpp"

namespace fs = std::filesystem;

namespace simhost {
namespace {

// What "-" names as an output: simhost's standard output, wherever its
// descriptor stands.
std::string standard_output_path() { return "/proc/self/fd/" + std::to_string(standard_output_fd()); }

bool is_lock_name(const std::string& name) { return name == kLockName; }

// The index a frame's name gives; the name must be one (is_frame_name).
std::size_t frame_index(const std::string& name) {
  return static_cast<std::size_t>(std::strtoull(name.c_str() + 6, nullptr, 10));
}

}  // namespace

// ---- What --out holds ----------------------------------------------------------------

std::string default_sheet_path(const std::string& dir) { return (fs::path(dir) / kSheetName).string(); }

std::string frame_png_path(const std::string& dir, std::size_t index) {
  char name[48];
  std::snprintf(name, sizeof name, "frame_%06zu.png", index);
  return (fs::path(dir) / name).string();
}

bool is_frame_name(const std::string& name) {
  const std::string head = "frame_", tail = ".png";
  if (name.size() < head.size() + 6 + tail.size() || name.size() > head.size() + 20 + tail.size()) return false;
  if (name.compare(0, head.size(), head) != 0) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Exactly as frame_png_path writes the index: a longer number has no
  // leading zero.
  return digits.size() == 6 || digits[0] != '0';
}

bool is_simhost_frame(const std::string& path) {
  struct stat st;
  if (!is_frame_name(base_of(path)) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The PNG signature, then the IHDR chunk: 13 bytes of width, height, bit
  // depth 8 and colour type 0 (grey).
  unsigned char head[26];
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
  ::close(fd);
  static const unsigned char kExpected[26] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                              0, 0, kFrameWidth >> 8, kFrameWidth & 0xFF,
                                              0, 0, kFrameHeight >> 8, kFrameHeight & 0xFF, 8, 0};
  return read && std::memcmp(head, kExpected, sizeof head) == 0;
}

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

bool names_a_file_in(const std::string& path, const std::string& dir, bool (*is_name)(const std::string&)) {
  const std::string target = follow_links(path);
  return (is_name(base_of(path)) && is_file_in(path, dir)) || (is_name(base_of(target)) && is_file_in(target, dir));
}

// ---- The outputs -------------------------------------------------------------------

NamedOutput::NamedOutput(const std::string& given, const std::string& flag_given)
    : path(given),
      display(given == "-" ? "standard output" : given),
      flag(flag_given),
      standard_output(given == "-" || is_standard_output(given)) {
  if (standard_output) path = standard_output_path();
}

std::string NamedOutput::described() const {
  return flag.empty() ? "the contact sheet " + display : flag + " " + display;
}

RunOutputs::RunOutputs(const RunOptions& o) : o_(o) {
  if (!o.raw.empty()) raw_ = NamedOutput(o.raw, "--raw");
  if (!o.sheet.empty()) sheet_ = NamedOutput(o.sheet, "--sheet");
  if (!sheet_.wanted() && !o.out_dir.empty()) sheet_ = NamedOutput(default_sheet_path(o.out_dir), "");
  refuse_clashes();
  if (!o.sync) files_.skip_sync();
}

void RunOutputs::refuse_clashes() const {
  std::error_code ec;
  for (const NamedOutput* out : {&raw_, &sheet_}) {
    if (!out->wanted() || out->standard_output || !fs::is_directory(out->path, ec)) continue;
    // A name the user gave is a mistake on the command line; the default
    // sheet's place is taken by something in --out.
    if (out->flag.empty()) throw Refusal(out->described() + " is a directory");
    throw UsageError(out->described() + " is a directory");
  }
  if (raw_.wanted() && sheet_.wanted() && same_file(raw_.path, sheet_.path)) {
    throw UsageError("--raw and the contact sheet are the same file " + raw_.display);
  }
  if (o_.out_dir.empty()) return;
  // The frame names and the lock file in --out belong to the run itself.
  for (const NamedOutput* out : {&raw_, &sheet_}) {
    if (!out->wanted() || out->standard_output) continue;
    if (names_a_file_in(out->path, o_.out_dir, is_frame_name)) {
      throw UsageError(out->described() + " is named as one of the run's frames in " + o_.out_dir);
    }
    if (names_a_file_in(out->path, o_.out_dir, is_lock_name)) {
      throw UsageError(out->described() + " is the lock file of the run in " + o_.out_dir);
    }
  }
}

void RunOutputs::refuse_overwriting(const std::vector<ReadFile>& files) const {
  for (const ReadFile& file : files) {
    for (const NamedOutput* out : {&raw_, &sheet_}) {
      if (!out->wanted() || !same_file(out->path, file.path)) continue;
      throw Refusal((out == &raw_ ? "--raw " : "the contact sheet ") + out->display + " is " + file.role);
    }
  }
  if (o_.out_dir.empty()) return;
  std::vector<struct stat> identities(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::stat(files[i].path.c_str(), &identities[i]) != 0) identities[i].st_ino = 0;  // gone meanwhile
  }
  for (const std::string& run_file : run_files_in(o_.out_dir)) {
    struct stat st;
    if (::stat(run_file.c_str(), &st) != 0) continue;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (identities[i].st_ino != 0 && same_inode(st, identities[i])) {
        throw Refusal("--out " + o_.out_dir + " would replace or remove " + run_file + ", " + files[i].role);
      }
    }
  }
}

// Before the run: a frame the run will write must be writable and no
// directory, and an earlier frame or sheet that it will replace or remove must
// be writable, as writing it would need.
void RunOutputs::refuse_unusable_run_files(std::size_t steps) const {
  for (const std::string& name : entries_of(o_.out_dir)) {
    const std::string path = (fs::path(o_.out_dir) / name).string();
    if (name == kSheetName) refuse_unwritable(path, path);
    if (!is_frame_name(name)) continue;
    const std::size_t index = frame_index(name);
    if ((steps == 0 || index < steps) && index % o_.every == 0) {
      std::error_code ec;
      if (fs::is_directory(path, ec)) throw HostError("cannot write " + path + ": it is a directory");
      refuse_unwritable(path, path);
    } else if (is_simhost_frame(path)) {
      refuse_unwritable(path, path);
    }
  }
}

void RunOutputs::open(std::size_t steps) {
  if (!o_.out_dir.empty()) {
    files_.ensure_directory(o_.out_dir);
    files_.lock_directory(o_.out_dir);
    refuse_unusable_run_files(steps);
  }
  if (raw_.standard_output) {
    raw_stream_ = OutputStream::standard_output();
  } else if (raw_.wanted()) {
    raw_stream_ = OutputStream(files_.stage(raw_.path).path, raw_.display);
  }
  if (sheet_.standard_output) {
    (void)OutputStream::standard_output();  // proves it writable now; written at the end
  } else if (sheet_.wanted()) {
    sheet_target_ = files_.stage(sheet_.path);
    // Proves the place writable now; written at the end. A device or FIFO
    // is opened only then, once.
    if (!sheet_target_.direct) OutputStream(sheet_target_.path, sheet_.display).close();
  }
}

void RunOutputs::add(std::size_t step, const std::uint8_t* grey) {
  if (!o_.out_dir.empty() && step % o_.every == 0) {
    const std::string path = frame_png_path(o_.out_dir, step);
    const StagedOutput target = files_.stage(path);
    if (target.direct) {
      write_grey_png(target.path, path, grey, kFrameWidth, kFrameHeight);  // a device or FIFO: here, in order
    } else {
      png_frames_.write(target.path, path, grey, kFrameWidth, kFrameHeight);
    }
    frame_names_.push_back(base_of(path));
    ++pngs_;
  }
  if (raw_stream_.is_open()) raw_stream_.write(grey, kGreyFrameBytes);
  if (sheet_.wanted()) sheet_frames_.offer(step, grey);
}

void RunOutputs::finish() {
  png_frames_.finish();
  if (raw_stream_.is_open()) raw_stream_.close();
  if (!sheet_.wanted()) return;
  const GreyImage image = sheet_frames_.compose();
  if (sheet_.standard_output) {
    const std::vector<unsigned char> png = encode_grey_png(image.pixels.data(), image.width, image.height, sheet_.display);
    OutputStream out = OutputStream::standard_output();
    out.write(png.data(), png.size());
    out.close();
  } else {
    write_grey_png(sheet_target_.path, sheet_.display, image.pixels.data(), image.width, image.height);
  }
}

void RunOutputs::settle() {
  files_.settle();
  // Under the lock still: a run that starts in --out meanwhile is refused
  // until this is done.
  if (!o_.out_dir.empty()) remove_earlier_frames();
}

// Frames simhost wrote in an earlier run that this run did not write, and an
// earlier default sheet when this run wrote its sheet elsewhere.
void RunOutputs::remove_earlier_frames() const {
  const std::set<std::string> ours(frame_names_.begin(), frame_names_.end());
  for (const std::string& name : entries_of(o_.out_dir)) {
    const std::string path = (fs::path(o_.out_dir) / name).string();
    if (is_frame_name(name) && ours.count(name) == 0 && is_simhost_frame(path)) ::unlink(path.c_str());
  }
  const std::string sheet = default_sheet_path(o_.out_dir);
  struct stat st;
  if (sheet_.wanted() && same_file(sheet_.path, sheet)) return;
  if (::lstat(sheet.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(sheet.c_str());
}

std::string RunOutputs::describe(std::size_t steps) const {
  std::string lines;
  if (!o_.out_dir.empty()) lines += "  frames       " + counted(pngs_, "PNG file", "PNG files") + " in " + o_.out_dir + "\n";
  if (raw_.wanted()) {
    lines += "  raw stream   " + raw_.display + " (" + counted(steps * kGreyFrameBytes, "byte", "bytes") + ")\n";
  }
  if (sheet_.wanted()) {
    lines += "  contact sheet " + sheet_.display + " (" + counted(sheet_frames_.kept_indices().size(), "frame", "frames") +
             ", one in " + grouped(sheet_frames_.stride()) + ")\n";
  }
  return lines;
}

}  // namespace simhost
