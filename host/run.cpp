#include "run.hpp"

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bus.hpp"
#include "console.hpp"
#include "contact_sheet.hpp"
#include "error.hpp"
#include "files.hpp"
#include "frame_reader.hpp"
#include "hook_watch.hpp"
#include "output_files.hpp"
#include "plugin.hpp"
#include "png_writer.hpp"
#include "progress.hpp"
#include "scene.hpp"
#include "signals.hpp"
#include "stats.hpp"
#include "text.hpp"

namespace simhost {
namespace {

// What "-" names as an output.
constexpr const char* kStandardOutputPath = "/dev/stdout";

bool is_dash(const std::string& name) { return name == "-"; }

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

bool is_lock_name(const std::string& name) { return name == kLockName; }

// Standard output as an output file: it must be open for writing (simhost
// holds a closed one on /dev/null, read-only, so that nothing vanishes there).
void require_writable_standard_output() {
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
    throw HostError(std::string("cannot write to standard output: ") + std::strerror(EBADF));
  }
}

// ---- What the run reads -------------------------------------------------------------

// A file the run reads or maps, and how messages name it.
struct ReadFile {
  std::string path;
  std::string role;  // "the --input file", "the plug-in", ...
};

// Only files that exist can be read, and only those can be the same file as
// an output.
std::vector<ReadFile> existing(std::vector<ReadFile> files) {
  std::error_code ec;
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const ReadFile& f) { return !std::filesystem::exists(f.path, ec); }),
              files.end());
  return files;
}

// True when standard input is a regular file (`--input - < FILE`).
bool standard_input_is_a_file() {
  struct stat st;
  return ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

// What is known before the plug-in is loaded: the input file, the plug-in as
// named, and simhost itself.
std::vector<ReadFile> files_named_to_read(const RunOptions& o) {
  std::vector<ReadFile> files;
  if (!o.input.empty() && !is_dash(o.input)) files.push_back({o.input, "the --input file"});
  if (is_dash(o.input) && standard_input_is_a_file()) files.push_back({"/proc/self/fd/0", "the standard input file"});
  files.push_back({o.plugin, "the plug-in"});
  files.push_back({"/proc/self/exe", "simhost itself"});
  return existing(std::move(files));
}

// Once it is loaded: the plug-in as the dynamic linker found it, and every
// library mapped into the process.
std::vector<ReadFile> files_mapped(const Plugin& plugin) {
  std::vector<ReadFile> files = {{plugin.file(), "the plug-in"}};
  for (const std::string& library : mapped_libraries()) {
    files.push_back({library, "the library " + library + ", which the run maps"});
  }
  return existing(std::move(files));
}

// ---- The outputs -------------------------------------------------------------------

// One output file of the run: the name the user gave (the path written to,
// "-" standing for standard output) and how messages name it.
struct NamedOutput {
  std::string path;
  std::string display;

  NamedOutput() = default;
  explicit NamedOutput(const std::string& given)
      : path(is_dash(given) ? kStandardOutputPath : given), display(is_dash(given) ? "standard output" : given) {}
  bool wanted() const { return !path.empty(); }
};

// The run's outputs: PNG frames in --out, the raw stream and the contact
// sheet, all staged so that they appear only when the whole run succeeds.
class RunOutputs {
 public:
  // Refuses (UsageError), before anything is written, outputs that would
  // destroy each other or the run's own files in --out, and a raw stream or
  // sheet that names a directory; then (Refusal) outputs that would replace
  // or remove the input, the plug-in or simhost.
  explicit RunOutputs(const RunOptions& o) : o_(o), raw_(o.raw), sheet_(o.sheet) {
    if (!sheet_.wanted() && !o.out_dir.empty()) sheet_ = NamedOutput(default_sheet_path(o.out_dir));
    refuse_clashes();
    refuse_overwriting(files_named_to_read(o));
  }

  // Throws Refusal when an output would replace `files`, or when the run
  // would replace or remove one of them in --out (a frame, the contact sheet
  // or the lock file there); also through links, hard links and "..".
  void refuse_overwriting(const std::vector<ReadFile>& files) const {
    for (const ReadFile& file : files) {
      if (raw_.wanted() && same_file(raw_.path, file.path)) throw Refusal("--raw " + raw_.display + " is " + file.role);
      if (sheet_.wanted() && same_file(sheet_.path, file.path)) {
        throw Refusal("the contact sheet " + sheet_.display + " is " + file.role);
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

  // An output on standard output keeps it to itself: the summary goes to
  // standard error instead.
  bool summary_to_stderr() const {
    return (raw_.wanted() && is_standard_output(raw_.path)) || (sheet_.wanted() && is_standard_output(sheet_.path));
  }

  // Locks --out and clears it of dead runs' temporary files, and creates
  // every file now (under a temporary name unless it is a device or FIFO), so
  // an unwritable place fails before the first step.
  void open() {
    for (const NamedOutput* out : {&raw_, &sheet_}) {
      if (out->wanted() && is_standard_output(out->path)) require_writable_standard_output();
    }
    if (!o_.out_dir.empty()) {
      files_.ensure_directory(o_.out_dir);
      files_.lock_directory(o_.out_dir);
      files_.refuse_unwritable_run_files(o_.out_dir);
    }
    if (raw_.wanted()) raw_stream_ = OutputStream(files_.stage(raw_.path).path, raw_.display);
    if (sheet_.wanted()) {
      sheet_target_ = files_.stage(sheet_.path);
      // Proves the place writable now; written at the end. A device or FIFO
      // is opened only then, once.
      if (!sheet_target_.direct) OutputStream(sheet_target_.path, sheet_.display).close();
    }
  }

  // The grey frame of step `step`.
  void add(std::size_t step, const std::uint8_t* grey) {
    if (!o_.out_dir.empty() && step % o_.every == 0) {
      const std::string path = frame_png_path(o_.out_dir, step);
      write_grey_png(files_.stage(path).path, path, grey, kFrameWidth, kFrameHeight);
      ++pngs_;
    }
    if (raw_stream_.is_open()) raw_stream_.write(grey, kGreyFrameBytes);
    if (sheet_.wanted()) sheet_frames_.offer(step, grey);
  }

  // Closes the raw stream and writes the contact sheet.
  void finish() {
    if (raw_stream_.is_open()) raw_stream_.close();
    if (sheet_.wanted()) {
      const GreyImage image = sheet_frames_.compose();
      write_grey_png(sheet_target_.path, sheet_.display, image.pixels.data(), image.width, image.height);
    }
  }

  // Removes what the run has written so far and releases the lock, without
  // unwinding; safe while the run's thread is inside the plug-in.
  void abandon() noexcept { files_.abandon(); }

  // Gives every file its final name; --out then holds exactly this run's
  // frames and sheet.
  void commit() {
    files_.commit();
    if (!o_.out_dir.empty()) files_.remove_earlier_frames(o_.out_dir);
  }

  // The summary's lines about the outputs, for a run of `steps` steps.
  std::string describe(std::size_t steps) const {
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

 private:
  void refuse_clashes() const {
    std::error_code ec;
    auto is_directory = [&](const NamedOutput& out) { return std::filesystem::is_directory(out.path, ec); };
    if (raw_.wanted() && is_directory(raw_)) throw UsageError("--raw " + raw_.display + " is a directory");
    if (sheet_.wanted() && is_directory(sheet_)) throw UsageError("--sheet " + sheet_.display + " is a directory");
    if (raw_.wanted() && sheet_.wanted() && same_file(raw_.path, sheet_.path)) {
      throw UsageError("--raw and the contact sheet are the same file " + raw_.display);
    }
    if (o_.out_dir.empty()) return;
    // The frame names and the lock file in --out belong to the run itself.
    for (const auto& [flag, out] : {std::pair<const char*, const NamedOutput&>{"--raw", raw_}, {"--sheet", sheet_}}) {
      if (!out.wanted()) continue;
      if (names_a_file_in(out.path, o_.out_dir, is_frame_name)) {
        throw UsageError(std::string(flag) + " " + out.display + " is named as one of the run's frames in " + o_.out_dir);
      }
      if (names_a_file_in(out.path, o_.out_dir, is_lock_name)) {
        throw UsageError(std::string(flag) + " " + out.display + " is the lock file of the run in " + o_.out_dir);
      }
    }
  }

  const RunOptions& o_;
  NamedOutput raw_;
  NamedOutput sheet_;
  OutputFiles files_;
  OutputStream raw_stream_;
  StagedOutput sheet_target_;
  ContactSheet sheet_frames_;
  std::size_t pngs_ = 0;
};

// ---- The input ---------------------------------------------------------------------

// The voltage frames of the run: a built-in scene's or an input stream's.
class InputFrames {
 public:
  // Opens the input file first, so that a malformed one is refused before
  // anything else happens.
  explicit InputFrames(const RunOptions& o) : o_(o) {
    if (o.input.empty()) return;
    source_ = open_frame_input(o.input, signal_wake_fd(), throw_if_signalled);
    reader_.emplace(*source_, name());
  }

  // The scene, rendered through the plug-in's signal model.
  void load_scene(const Plugin& plugin) {
    if (reader_) return;
    scene_ = make_scene(o_.scene, o_.seed, SignalModel::measure(plugin.bind_signal_convert(), kSceneIntegrationTime));
  }

  bool is_scene() const { return scene_ != nullptr; }

  // The frame of step `step`, or null at the end of the input.
  const void* next(std::size_t step) {
    const auto start = std::chrono::steady_clock::now();
    const void* frame = nullptr;
    if (scene_) {
      scene_->render(step, volts_.data());
      frame = volts_.data();
    } else if (reader_->next(bytes_.data())) {
      frame = bytes_.data();
    }
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return frame;
  }

  double seconds() const { return seconds_; }

  std::string name() const {
    if (scene_) return "scene " + scene_->name() + ", seed " + std::to_string(o_.seed);
    return is_dash(o_.input) ? std::string("standard input") : o_.input;
  }

 private:
  const RunOptions& o_;
  std::unique_ptr<ByteSource> source_;
  std::optional<FrameReader> reader_;
  std::unique_ptr<Scene> scene_;
  std::vector<float> volts_ = std::vector<float>(kFrameSamples);
  std::vector<unsigned char> bytes_ = std::vector<unsigned char>(kInputFrameBytes);
  double seconds_ = 0.0;  // rendering the scene or reading the input
};

// ---- The step loop -----------------------------------------------------------------

// init on construction, terminate_01 on destruction (also when a step fails).
class ModelSession {
 public:
  ModelSession(const Hooks& hooks, HookWatch& watch, const std::string& dir) : hooks_(hooks), watch_(watch), dir_(dir) {
    InitParam param;
    param.id = 0;
    param.dir = dir_.empty() ? nullptr : dir_.data();
    active_ = true;  // terminate_01 is allowed after a failed init as well
    if (!watch_.call("init", HookWatch::kNoStep, [&] { return hooks_.init(param); })) {
      throw HostError("the plug-in's init returned false (no frame buffers)");
    }
  }
  ~ModelSession() {
    if (active_) terminate_quietly();
  }
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;
  void terminate() {
    active_ = false;
    if (!terminate_quietly()) throw HostError("the plug-in's terminate_01 returned false");
  }

 private:
  bool terminate_quietly() {
    return watch_.call("terminate_01", HookWatch::kNoStep, [&] { return hooks_.terminate_01(); });
  }

  const Hooks& hooks_;
  HookWatch& watch_;
  std::string dir_;
  bool active_ = false;
};

// The hook calls of one step: each watched, and its duration added to `ns`.
struct StepCalls {
  HookWatch& watch;
  std::size_t step;
  double ns = 0.0;

  template <class Call>
  void timed(const char* hook, Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    watch.call(hook, step, call);
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }

  // A sending hook, and what it did to the host's list.
  template <class T, class Hook>
  void send(const char* name, Hook* hook, std::vector<T>& list) {
    const std::vector<T> before = list;
    timed(name, [&] { hook(list); });
    refuse_fault(name, sending_hook_fault(before, list));
  }

  // A receiving hook (by value: the call gets its own copy), and the host's list after it.
  template <class T, class Hook>
  void hand(const char* name, Hook* hook, const std::vector<T>& list) {
    const std::vector<T> before = list;
    timed(name, [&] { hook(list); });
    refuse_fault(name, receiving_hook_fault(before, list));
  }

  void refuse_fault(const char* hook, const std::string& fault) const {
    if (fault.empty()) return;
    throw HostError(std::string("plug-in hook ") + hook + " " + fault + " (step " + std::to_string(step) + ")");
  }
};

// What the step loop measured and exchanged.
struct StepRecord {
  std::size_t steps = 0;
  std::vector<double> step_ns;  // the 11 hook calls of each step
  std::size_t handed_in = 0;    // bus records
  std::size_t collected = 0;
};

// Drives the plug-in for `limit` steps (0: until the input ends): per step
// the input hooks, run and the output hooks, in the host's order, each list
// hook checked for what it did to the host's list.
StepRecord run_steps(const Hooks& hooks, HookWatch& watch, InputFrames& input, RunOutputs& outputs,
                     std::size_t limit, std::uint64_t seed, Progress& progress) {
  StepRecord record;
  std::vector<char> grey(kGreyFrameBytes, 0);
  std::vector<char> offered_picture(kGreyFrameBytes, 0);  // inputPicture gets the previous grey frame
  unsigned char values[64] = {};                          // outputValues' buffer
  for (std::size_t step = 0; limit == 0 || step < limit; ++step) {
    throw_if_signalled();
    const void* frame = input.next(step);
    if (frame == nullptr) break;
    const BusLists in = make_bus_traffic(seed, step, 3);
    BusLists out = make_bus_traffic(~seed, step, 2);

    StepCalls calls{watch, step};
    calls.timed("inputValues",
                [&] { hooks.inputValues(const_cast<void*>(frame), static_cast<int32_t>(kInputFrameBytes)); });
    calls.hand("inputBus1553", hooks.inputBus1553, in.m1553);
    calls.hand("inputBusCAN", hooks.inputBusCAN, in.can);
    calls.hand("inputCom", hooks.inputCom, in.com);
    calls.timed("inputPicture",
                [&] { hooks.inputPicture(offered_picture.data(), static_cast<int32_t>(kGreyFrameBytes)); });
    calls.timed("run", [&] { hooks.run(); });
    calls.timed("outputValues", [&] { hooks.outputValues(values, static_cast<int32_t>(sizeof values)); });
    calls.send("outputBus1553", hooks.outputBus1553, out.m1553);
    calls.send("outputBusCAN", hooks.outputBusCAN, out.can);
    calls.send("outputBusCom", hooks.outputBusCom, out.com);
    calls.timed("outputPicture", [&] { hooks.outputPicture(grey.data(), static_cast<int32_t>(kGreyFrameBytes)); });
    record.step_ns.push_back(calls.ns);
    record.handed_in += in.records();
    record.collected += 3;
    record.steps = step + 1;

    outputs.add(step, reinterpret_cast<const std::uint8_t*>(grey.data()));
    offered_picture.swap(grey);
    progress.update(step + 1);
  }
  return record;
}

// ---- The summary -------------------------------------------------------------------

std::string compose_summary(const RunOptions& o, const InputFrames& input, const Plugin& plugin,
                            const StepRecord& r, const RunOutputs& outputs, double wall) {
  const TimingSummary t = summarize(r.step_ns);
  std::string summary = "simhost run: " + counted(r.steps, "frame", "frames") + " from " + input.name() + " through " +
                        plugin.path() + "\n";
  if (o.frames != 0 && r.steps < o.frames) {
    summary += "  input ended  after " + counted(r.steps, "frame", "frames") + ", before the " + grouped(o.frames) +
               " that --frames asked for\n";
  }
  summary += format("  step time    median %.1f us, p99 %.1f us, slowest %.1f us (step %zu) (the 11 hook calls of a step)\n",
                    t.median / 1e3, t.p99 / 1e3, t.slowest / 1e3, t.slowest_index);
  summary += format("  steps/s      %.0f in the hooks, %.0f overall (%.2f s wall, %.2f s of it %s)\n",
                    t.total > 0.0 ? 1e9 * static_cast<double>(t.count) / t.total : 0.0,
                    wall > 0.0 ? static_cast<double>(r.steps) / wall : 0.0, wall, input.seconds(),
                    input.is_scene() ? "rendering the scene" : "reading the input");
  summary += "  bus records  " + grouped(r.handed_in) + " handed in, " + grouped(r.collected) +
             " collected (1553, CAN, serial)\n";
  return summary + outputs.describe(r.steps);
}

// The run, from the command line's checks to the outputs' final names;
// `started` turns true with the first hook call.
void run(const RunOptions& o, bool& started) {
  RunOutputs outputs(o);
  InputFrames input(o);
  // From here on the plug-in's code runs watched: a hook that does not
  // return after a signal, or that exits, still ends the run cleanly.
  HookWatch watch([&outputs] { outputs.abandon(); });
  const Plugin plugin = watch.call("constructors", HookWatch::kNoStep, [&] { return Plugin(o.plugin); });
  outputs.refuse_overwriting(files_mapped(plugin));
  const Hooks hooks = plugin.bind_hooks();
  watch.call("SignalConvert", HookWatch::kNoStep, [&] { input.load_scene(plugin); });
  const std::size_t limit = o.frames != 0 ? o.frames : (input.is_scene() ? kDefaultSceneFrames : 0);
  outputs.open();

  Progress progress(!o.quiet && stderr_is_terminal(), limit);
  const auto wall_start = std::chrono::steady_clock::now();
  started = true;
  watch.mark_started();
  ModelSession session(hooks, watch, o.out_dir);
  const StepRecord record = run_steps(hooks, watch, input, outputs, limit, o.seed, progress);
  session.terminate();
  progress.finish();
  outputs.finish();
  throw_if_signalled();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  // The summary is written before the files get their final names: a summary
  // that cannot be written fails the run, and then no file appears.
  print_stdout(compose_summary(o, input, plugin, record, outputs, wall), outputs.summary_to_stderr());
  outputs.commit();
}

}  // namespace

void run_command(const RunOptions& o) {
  // Every catchable signal from here on ends the run through the clean-up.
  SignalGuard signal_guard;
  bool started = false;
  try {
    run(o, started);
  } catch (const Refusal&) {
    throw;
  } catch (const HostError& e) {
    // Before the first hook call nothing has been written: the plug-in, the
    // input or an output cannot be used, and the run is refused.
    if (!started && caught_signal() == 0) throw Refusal(e.what());
    throw;
  }
}

}  // namespace simhost
