#include "run.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "bus.hpp"
#include "contact_sheet.hpp"
#include "error.hpp"
#include "frame_reader.hpp"
#include "output_files.hpp"
#include "plugin.hpp"
#include "png_writer.hpp"
#include "progress.hpp"
#include "scene.hpp"
#include "stats.hpp"

namespace simhost {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void note_interrupt(int) { g_interrupted = 1; }

// Turns SIGINT and SIGTERM into a flag for the duration of a run, so an
// interrupted run still cleans up its partial outputs.
class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupted = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction old_int_;
  struct sigaction old_term_;
};

// init on construction, terminate_01 on destruction (also when a step fails).
class ModelSession {
 public:
  ModelSession(const Hooks& hooks, const std::string& dir) : hooks_(hooks), dir_(dir) {
    InitParam param;
    param.id = 0;
    param.dir = dir_.empty() ? nullptr : dir_.data();
    active_ = true;  // terminate_01 is allowed after a failed init as well
    if (!hooks_.init(param)) throw HostError("the plug-in's init returned false (no frame buffers)");
  }
  ~ModelSession() {
    if (active_) hooks_.terminate_01();
  }
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;
  void terminate() {
    active_ = false;
    if (!hooks_.terminate_01()) throw HostError("the plug-in's terminate_01 returned false");
  }

 private:
  const Hooks& hooks_;
  std::string dir_;
  bool active_ = false;
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr create_file(const std::string& temp, const std::string& final_path) {
  FilePtr file(std::fopen(temp.c_str(), "wb"));
  if (!file) throw HostError("cannot create " + final_path + ": " + std::strerror(errno));
  return file;
}

// Adds the duration of one hook call to `total_ns`.
template <class Call>
void timed(double& total_ns, Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void list_violation(const char* hook, const char* what, std::size_t step) {
  throw HostError(std::string("plug-in hook ") + hook + " " + what + " (step " + std::to_string(step) + ")");
}

template <class T, class Hook>
void send_and_check(double& ns, Hook* hook, std::vector<T>& list, const char* name, std::size_t step) {
  const std::vector<T> before = list;
  timed(ns, [&] { hook(list); });
  if (list.size() != before.size() + 1) list_violation(name, "did not append exactly one record to the host's list", step);
  if (!is_prefix(before, list)) list_violation(name, "changed records already in the host's list", step);
}

template <class T, class Hook>
void hand_and_check(double& ns, Hook* hook, const std::vector<T>& list, const char* name, std::size_t step) {
  const std::vector<T> before = list;
  timed(ns, [&] { hook(list); });  // by value: the call gets its own copy
  if (!same_records(before, list)) list_violation(name, "changed the host's list", step);
}

std::string frame_png_path(const std::string& dir, std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06zu.png", index);
  return dir + "/" + name;
}

}  // namespace

void run_command(const RunOptions& o) {
  // Input first: a malformed input file is refused before anything else.
  std::unique_ptr<ByteSource> source;
  std::optional<FrameReader> reader;
  if (!o.input.empty()) {
    source = open_frame_input(o.input);
    reader.emplace(*source, o.input == "-" ? std::string("standard input") : o.input);
  }

  Plugin plugin(o.plugin);
  const Hooks hooks = plugin.bind_hooks();
  std::unique_ptr<Scene> scene;
  if (!reader) {
    scene = make_scene(o.scene, o.seed, SignalModel::measure(plugin.bind_signal_convert(), kSceneIntegrationTime));
  }
  const std::size_t limit = o.frames != 0 ? o.frames : (reader ? 0 : kDefaultSceneFrames);

  // Outputs: created under temporary names now, so an unwritable place fails
  // before the run; renamed only when everything succeeded.
  OutputFiles files;
  if (!o.out_dir.empty()) files.ensure_directory(o.out_dir);
  FilePtr raw;
  if (!o.raw.empty()) raw = create_file(files.stage(o.raw), o.raw);
  std::string sheet_path = o.sheet;
  if (sheet_path.empty() && !o.out_dir.empty()) sheet_path = o.out_dir + "/contact_sheet.png";
  std::string sheet_temp;
  if (!sheet_path.empty()) {
    sheet_temp = files.stage(sheet_path);
    create_file(sheet_temp, sheet_path);  // proves the place writable; rewritten at the end
  }

  InterruptGuard interrupt_guard;
  Progress progress(!o.quiet && stderr_is_terminal(), limit);
  ContactSheet sheet;
  std::vector<float> volts(kFrameSamples);
  std::vector<unsigned char> frame(kInputFrameBytes);
  std::vector<char> grey(kGreyFrameBytes, 0);
  std::vector<char> offered_picture(kGreyFrameBytes, 0);  // inputPicture gets the previous grey frame
  unsigned char values[64] = {};                          // outputValues' buffer
  std::vector<double> step_ns;
  std::size_t handed_in = 0, collected = 0, pngs = 0;
  const auto wall_start = std::chrono::steady_clock::now();

  ModelSession session(hooks, o.out_dir);
  std::size_t step = 0;
  for (; limit == 0 || step < limit; ++step) {
    if (g_interrupted) throw HostError("interrupted");
    void* input = nullptr;
    if (scene) {
      scene->render(step, volts.data());
      input = volts.data();
    } else {
      if (!reader->next(frame.data())) break;
      input = frame.data();
    }
    const BusLists in = make_bus_traffic(o.seed, step, 3);
    BusLists out = make_bus_traffic(~o.seed, step, 2);

    double ns = 0.0;
    timed(ns, [&] { hooks.inputValues(input, static_cast<int32_t>(kInputFrameBytes)); });
    hand_and_check(ns, hooks.inputBus1553, in.m1553, "inputBus1553", step);
    hand_and_check(ns, hooks.inputBusCAN, in.can, "inputBusCAN", step);
    hand_and_check(ns, hooks.inputCom, in.com, "inputCom", step);
    timed(ns, [&] { hooks.inputPicture(offered_picture.data(), static_cast<int32_t>(kGreyFrameBytes)); });
    timed(ns, [&] { hooks.run(); });
    timed(ns, [&] { hooks.outputValues(values, static_cast<int32_t>(sizeof values)); });
    send_and_check(ns, hooks.outputBus1553, out.m1553, "outputBus1553", step);
    send_and_check(ns, hooks.outputBusCAN, out.can, "outputBusCAN", step);
    send_and_check(ns, hooks.outputBusCom, out.com, "outputBusCom", step);
    timed(ns, [&] { hooks.outputPicture(grey.data(), static_cast<int32_t>(kGreyFrameBytes)); });
    step_ns.push_back(ns);
    handed_in += in.records();
    collected += 3;

    const auto* pixels = reinterpret_cast<const std::uint8_t*>(grey.data());
    if (!o.out_dir.empty() && step % o.every == 0) {
      const std::string path = frame_png_path(o.out_dir, step);
      write_grey_png(files.stage(path), pixels, kFrameWidth, kFrameHeight);
      ++pngs;
    }
    if (raw && std::fwrite(pixels, 1, kGreyFrameBytes, raw.get()) != kGreyFrameBytes) {
      throw HostError("cannot write " + o.raw + ": " + std::strerror(errno));
    }
    if (!sheet_path.empty()) sheet.offer(step, pixels);
    offered_picture.swap(grey);
    progress.update(step + 1);
  }
  session.terminate();
  progress.finish();

  if (raw) {
    std::FILE* f = raw.release();
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) throw HostError("cannot write " + o.raw + ": " + std::strerror(errno));
  }
  if (!sheet_path.empty()) {
    const GreyImage image = sheet.compose();
    write_grey_png(sheet_temp, image.pixels.data(), image.width, image.height);
  }
  files.commit();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  const TimingSummary t = summarize(step_ns);
  const std::string source_name = scene ? "scene " + scene->name() + ", seed " + std::to_string(o.seed)
                                        : (o.input == "-" ? std::string("standard input") : o.input);
  std::printf("simhost run: %zu frames from %s through %s\n", step, source_name.c_str(), plugin.path().c_str());
  std::printf("  step time    median %.1f us, p99 %.1f us (the 11 hook calls of a step)\n", t.median / 1e3,
              t.p99 / 1e3);
  std::printf("  steps/s      %.0f in the hooks, %.0f overall (%.2f s wall)\n",
              t.total > 0.0 ? 1e9 * static_cast<double>(t.count) / t.total : 0.0,
              wall > 0.0 ? static_cast<double>(step) / wall : 0.0, wall);
  std::printf("  bus records  %zu handed in, %zu collected (1553, CAN, serial)\n", handed_in, collected);
  if (!o.out_dir.empty()) std::printf("  frames       %zu PNG files in %s\n", pngs, o.out_dir.c_str());
  if (!o.raw.empty()) std::printf("  raw stream   %s (%zu bytes)\n", o.raw.c_str(), step * kGreyFrameBytes);
  if (!sheet_path.empty()) {
    std::printf("  contact sheet %s (%zu frames, one in %zu)\n", sheet_path.c_str(), sheet.kept_indices().size(),
                sheet.stride());
  }
  std::fflush(stdout);
}

}  // namespace simhost
