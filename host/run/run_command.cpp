#include "run/run_command.hpp"

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/exit_status.hpp"
#include "common/file_paths.hpp"
#include "common/signals.hpp"
#include "common/text.hpp"
#include "inputs/frame_reader.hpp"
#include "inputs/scene.hpp"
#include "outputs/console.hpp"
#include "outputs/output_stream.hpp"
#include "plugin/bus.hpp"
#include "plugin/plugin.hpp"
#include "run/hook_watch.hpp"
#include "run/progress.hpp"
#include "run/run_outputs.hpp"
#include "run/stats.hpp"
#include "run/supervisor.hpp"

namespace simhost {
namespace {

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

// ---- What the run reads -------------------------------------------------------------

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

// ---- The input ---------------------------------------------------------------------

// The voltage frames of the run: a built-in scene's or an input stream's.
class InputFrames {
 public:
  // Opens the input file and reads its first frame, so that a malformed or
  // empty input is refused before anything else happens, whatever it is.
  explicit InputFrames(const RunOptions& o) : o_(o) {
    if (o.input.empty()) return;
    source_ = open_frame_input(o.input, signal_wake_fd(), throw_if_signalled);
    reader_.emplace(*source_, name());
    reader_->start();
    first_read_ = reader_->next(bytes_.data());
  }

  // The frames the input holds when known in advance, else 0.
  std::size_t known_frames() const { return reader_ ? reader_->frames_expected() : 0; }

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
    } else if (std::exchange(first_read_, false) || reader_->next(bytes_.data())) {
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
  bool first_read_ = false;  // bytes_ holds the first frame, not yet handed out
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
void run(const RunOptions& o, bool& started, SupervisedRun& supervised) {
  RunOutputs outputs(o);
  outputs.report_files_to(supervised.journal_fd);
  outputs.refuse_overwriting(files_named_to_read(o));
  InputFrames input(o);
  // From here on the plug-in's code runs, each call recorded for the
  // supervisor: a hook that does not return after a signal, or that ends the
  // process, is reported with the call it was in.
  HookWatch watch(supervised.calls);
  const Plugin plugin = watch.call("constructors", HookWatch::kNoStep, [&] { return Plugin(o.plugin); });
  outputs.refuse_overwriting(files_mapped(plugin));
  const Hooks hooks = plugin.bind_hooks();
  watch.call("SignalConvert", HookWatch::kNoStep, [&] { input.load_scene(plugin); });
  const std::size_t limit = o.frames != 0 ? o.frames : (input.is_scene() ? kDefaultSceneFrames : 0);
  outputs.open(limit != 0 ? limit : input.known_frames());

  Progress progress(!o.quiet && stderr_is_terminal(), limit);
  const auto wall_start = std::chrono::steady_clock::now();
  // The first hook call: from here on a failure fails the run (status 1)
  // instead of refusing it.
  started = true;
  watch.mark_started();
  ModelSession session(hooks, watch, o.out_dir);
  const StepRecord record = run_steps(hooks, watch, input, outputs, limit, o.seed, progress);
  session.terminate();
  progress.finish();
  outputs.finish();
  throw_if_signalled();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  // The summary follows the files' final names and precedes the run's
  // settling: a failed commit prints no summary, and a summary that cannot be
  // written fails the run and puts back every file it replaced.
  const std::string summary = compose_summary(o, input, plugin, record, outputs, wall);
  outputs.commit();
  print_stdout(summary, outputs.summary_to_stderr());
  outputs.settle();
}

}  // namespace

int run_command(const RunOptions& o) {
  // Every catchable signal from here on ends the run through the clean-up.
  SignalGuard signal_guard;
  return supervise_run([&](SupervisedRun& supervised) {
    bool started = false;
    try {
      // What the plug-in prints goes to standard error, never into the
      // streams and the summary on standard output.
      set_aside_standard_output();
      run(o, started, supervised);
      return 0;
    } catch (const Refusal& e) {
      return report_failure(e);
    } catch (const HostError& e) {
      // Before the first hook call nothing has been written: the plug-in, the
      // input or an output cannot be used, and the run is refused.
      if (!started && caught_signal() == 0) return report_failure(Refusal(e.what()));
      return report_failure(e);
    } catch (const std::exception& e) {
      return report_failure(e);
    }
  });
}

}  // namespace simhost
