#include "command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <getopt.h>

#include "common/error.hpp"
#include "core/kernels.hpp"
#include "inputs/scene.hpp"
#include "plugin/plugin.hpp"

namespace simhost {
namespace {

// --frames and --every are counts of steps (std::size_t).
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::size_t>::max();
// --timeout in seconds: up to a day.
constexpr std::uint64_t kMaxCheckTimeoutSeconds = 86400;

// A whole number of at least `min`, written in decimal digits only, up to
// the largest value of the option's type (`max`).
std::uint64_t parse_number(const std::string& flag, const std::string& text, std::uint64_t min, std::uint64_t max) {
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw UsageError(flag + " needs a whole number, not '" + text + "'");
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > max) throw UsageError(flag + " must be at most " + std::to_string(max));
  if (value < min) throw UsageError(flag + " must be at least " + std::to_string(min));
  return value;
}

std::string not_empty(const std::string& flag, const std::string& value, const char* what) {
  if (value.empty()) throw UsageError(flag + " needs " + what);
  return value;
}

std::string plugin_help() { return "plug-in to load (default: " + default_plugin_path() + ")"; }

std::string scene_help() {
  std::string text = "built-in scene (default: sky):";
  for (const SceneInfo& s : scene_catalogue()) text += "\n    " + std::string(s.name) + ": " + s.description;
  return text;
}

enum : unsigned { kRunOption = 1, kCheckOption = 2 };

// The options of both commands: what each takes, what it sets and its help.
struct OptionEntry {
  const char* name;       // the long name, without "--"
  char short_name;        // 0 for none
  const char* value;      // the value's name in the help; null for an option without a value
  unsigned commands;      // kRunOption, kCheckOption
  const char* help;       // null: help() gives it
  std::string (*dynamic_help)();
  void (*apply)(Command& cmd, const std::string& flag, const std::string& value);
};

const OptionEntry kOptions[] = {
    {"plugin", 0, "PATH", kRunOption | kCheckOption, nullptr, plugin_help,
     [](Command& c, const std::string& f, const std::string& v) {
       c.run.plugin = c.plugin = not_empty(f, v, "a path");
     }},
    {"timeout", 0, "S", kCheckOption,
     "end a check that runs longer than S seconds; it fails, and the\n"
     "call it hung in is not waited for again (default: 10)",
     nullptr, [](Command& c, const std::string& f, const std::string& v) {
       c.check_timeout = static_cast<unsigned>(parse_number(f, v, 1, kMaxCheckTimeoutSeconds));
     }},
    {"scene", 0, "NAME", kRunOption, nullptr, scene_help,
     [](Command& c, const std::string&, const std::string& v) {
       make_scene(v, 0, SignalModel{});  // throws UsageError with the list for an unknown name
       c.run.scene = v;
       c.scene_given = true;
     }},
    {"input", 0, "FILE", kRunOption,
     "voltage frames instead of a scene: raw, 81,920 little-endian\n"
     "float32 volts (327,680 bytes) per frame, or a .npy file of float32,\n"
     "shape (T, 256, 320) or (256, 320); '-' reads standard input",
     nullptr, [](Command& c, const std::string& f, const std::string& v) {
       c.run.input = not_empty(f, v, "a file name or '-'");
     }},
    {"frames", 0, "N", kRunOption, "number of steps (default: 100 for a scene, every frame of the input)", nullptr,
     [](Command& c, const std::string& f, const std::string& v) {
       c.run.frames = static_cast<std::size_t>(parse_number(f, v, 1, kMaxCount));
     }},
    {"seed", 0, "S", kRunOption, "scene and bus-traffic seed (default: 1)", nullptr,
     [](Command& c, const std::string& f, const std::string& v) {
       c.run.seed = parse_number(f, v, 0, std::numeric_limits<std::uint64_t>::max());
     }},
    {"out", 0, "DIR", kRunOption,
     "write frame_NNNNNN.png (8-bit grey) per frame and contact_sheet.png;\n"
     "afterwards DIR holds exactly this run's frames and sheet (other\n"
     "files stay); one run at a time per DIR",
     nullptr, [](Command& c, const std::string& f, const std::string& v) {
       std::string dir = not_empty(f, v, "a directory");
       while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
       c.run.out_dir = dir;
     }},
    {"every", 0, "K", kRunOption, "with --out, keep only every K-th frame as PNG (default: 1)", nullptr,
     [](Command& c, const std::string& f, const std::string& v) {
       c.run.every = static_cast<std::size_t>(parse_number(f, v, 1, kMaxCount));
       c.every_given = true;
     }},
    {"raw", 0, "FILE", kRunOption,
     "write all grey frames as one raw stream (81,920 bytes per frame);\n"
     "'-' (or /dev/stdout) is standard output, and the summary then goes\n"
     "to standard error",
     nullptr, [](Command& c, const std::string& f, const std::string& v) { c.run.raw = not_empty(f, v, "a file name"); }},
    {"sheet", 0, "FILE", kRunOption,
     "write the contact sheet here (default: DIR/contact_sheet.png);\n"
     "'-' is standard output",
     nullptr,
     [](Command& c, const std::string& f, const std::string& v) { c.run.sheet = not_empty(f, v, "a file name"); }},
    {"no-sync", 0, nullptr, kRunOption,
     "do not sync the files to the disk before the summary: faster on a\n"
     "disk, and a crash of the system soon after the run may leave empty or\n"
     "partial files at the final names",
     nullptr, [](Command& c, const std::string&, const std::string&) { c.run.sync = false; }},
    {"quiet", 'q', nullptr, kRunOption, "no progress bar", nullptr,
     [](Command& c, const std::string&, const std::string&) { c.run.quiet = true; }},
    {"help", 'h', nullptr, kRunOption | kCheckOption, "this help", nullptr,
     [](Command& c, const std::string&, const std::string&) {
       c.topic = c.kind == Command::kCheck ? "check" : "run";
       c.kind = Command::kHelp;
     }},
};
constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);
constexpr int kLongOnly = 256;  // getopt_long's value of option i is kLongOnly + i

std::string flag_of(const OptionEntry& entry) { return std::string("--") + entry.name; }

// The help lines of the options of `command`, from the table.
std::string option_lines(unsigned command) {
  constexpr std::size_t kTextColumn = 18;
  std::string lines;
  for (const OptionEntry& entry : kOptions) {
    if ((entry.commands & command) == 0) continue;
    std::string head = "  " + flag_of(entry) + (entry.value != nullptr ? std::string(" ") + entry.value : "");
    if (entry.short_name != 0) head += std::string(", -") + entry.short_name;
    const std::string text = entry.help != nullptr ? entry.help : entry.dynamic_help();
    head.resize(std::max(head.size() + 1, kTextColumn), ' ');
    std::size_t from = 0;
    for (std::size_t nl = text.find('\n');; nl = text.find('\n', from)) {
      lines += (from == 0 ? head : std::string(kTextColumn, ' ')) + text.substr(from, nl - from) + "\n";
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
  }
  return lines;
}

void parse_options(Command& cmd, const std::vector<std::string>& args) {
  const unsigned command = cmd.kind == Command::kCheck ? kCheckOption : kRunOption;
  std::vector<option> longs;
  std::string shorts = ":";  // ':' reports a missing value apart from an unknown option
  for (int i = 0; i < kOptionCount; ++i) {
    const OptionEntry& entry = kOptions[i];
    if ((entry.commands & command) == 0) continue;
    longs.push_back({entry.name, entry.value != nullptr ? required_argument : no_argument, nullptr, kLongOnly + i});
    if (entry.short_name != 0) shorts += entry.short_name;
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));  // getopt_long only reorders them
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  opterr = 0;
  optind = 0;  // GNU getopt: start afresh
  for (int got; (got = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1;) {
    const std::string seen = argv[optind - 1];
    const auto entry_of = [](int value) -> const OptionEntry* {
      if (value >= kLongOnly && value < kLongOnly + kOptionCount) return &kOptions[value - kLongOnly];
      for (const OptionEntry& entry : kOptions) {
        if (entry.short_name != 0 && entry.short_name == value) return &entry;
      }
      return nullptr;
    };
    const char* for_command = cmd.kind == Command::kCheck ? " for check" : "";
    if (got == ':') throw UsageError(flag_of(*entry_of(optopt)) + " needs a value");
    if (got == '?') {
      const OptionEntry* entry = entry_of(optopt);
      if (entry != nullptr && entry->value == nullptr && seen.find('=') != std::string::npos) {
        throw UsageError(flag_of(*entry) + " takes no value");
      }
      const std::string name = optopt != 0 && entry == nullptr ? std::string("-") + static_cast<char>(optopt)
                                                                : seen.substr(0, seen.find('='));
      throw UsageError("unknown option '" + name + "'" + for_command);
    }
    const OptionEntry* entry = entry_of(got);
    entry->apply(cmd, flag_of(*entry), optarg != nullptr ? optarg : "");
    if (cmd.kind == Command::kHelp) return;
  }
  if (optind < argc) {
    // getopt_long has moved the arguments that are no options to the end.
    throw UsageError("unexpected argument '" + std::string(argv[static_cast<std::size_t>(optind)]) + "'" +
                     (cmd.kind == Command::kCheck ? " for check (it takes only options)" : " (run takes only options)"));
  }
}

}  // namespace

std::string version_text() {
  return std::string("simhost ") + SIMHOST_VERSION + " (processor level " + palvex::active_level_name() + ")\n";
}

std::string usage_text(const std::string& topic) {
  if (topic == "check") {
    return "usage: simhost check [--plugin PATH] [--timeout S]\n"
           "\n"
           "Checks a plug-in against the camera's host interface: loads it in a process\n"
           "of its own and looks for the 13 hooks, then runs each check in a process of\n"
           "its own that loads it afresh (life cycle orders, steps on known and varied\n"
           "frames compared byte for byte with the model's frame step, run's result,\n"
           "the effect of every hook on the host's lists, record strides), so a crash,\n"
           "an exit or a hang, also while loading, fails that check only.\n"
           "Prints one PASS/FAIL/SKIP line per check in two sections: the host\n"
           "interface (required) and this model's extras (its state variables and\n"
           "conversion routines; informational, a miss is a NOTE).\n"
           "\n"
           "options:\n" +
           option_lines(kCheckOption) +
           "\n"
           "A PATH without a slash is a file in the working directory when one of\n"
           "that name exists, otherwise a library looked up on the library path.\n"
           "Exit status: 0 when every check of the host interface passed, 1 otherwise\n"
           "(also when the plug-in does not load), 2 bad command line, 128+N after\n"
           "signal N (the running check's processes are ended with it).\n";
  }
  return "usage: simhost run [options]     drive a camera model plug-in frame by frame\n"
         "       simhost check [--plugin PATH] [--timeout S]\n"
         "                                 check a plug-in against the host interface\n"
         "       simhost help [run|check], simhost COMMAND --help, simhost --version\n"
         "\n"
         "run options:\n" +
         option_lines(kRunOption) +
         "\n"
         "Files appear together, only when the whole run succeeds; a failed run\n"
         "puts back every file it replaced (a symbolic link is followed and its\n"
         "target replaced). A replaced file keeps its mode, and its owner and group\n"
         "where simhost may set them; a file you may not write is refused.\n"
         "Standard output ('-'), character devices, FIFOs and sockets are written\n"
         "as the run goes, standard output where it stands (never replaced). No\n"
         "output may be, replace or remove a file the run reads: the input, the\n"
         "plug-in, simhost or a library it loads.\n"
         "\n"
         "Exit status: 0 success; 2 refused before the run started (a bad command\n"
         "line, or a plug-in, input or output that cannot be used; nothing written);\n"
         "1 the run failed; 128+N after signal N, 141 without a message when the\n"
         "reader of a pipe closes it. Failures print one line on standard error;\n"
         "a failed or interrupted run removes its partial outputs, also when a hook\n"
         "does not return within 2 s of the signal or ends the process itself.\n";
}

Command parse_command_line(const std::vector<std::string>& args) {
  Command cmd;
  if (args.empty()) throw UsageError("missing command: run or check");
  const std::string& verb = args[0];
  if (verb == "--help" || verb == "-h") return cmd;
  if (verb == "--version") {
    if (args.size() > 1) throw UsageError("--version takes no arguments");
    cmd.kind = Command::kVersion;
    return cmd;
  }
  if (verb == "help") {
    if (args.size() > 2) throw UsageError("help takes at most one command");
    if (args.size() == 2) {
      if (args[1] != "run" && args[1] != "check") throw UsageError("no help for '" + args[1] + "' (run or check)");
      cmd.topic = args[1];
    }
    return cmd;
  }
  if (verb == "run") {
    cmd.kind = Command::kRun;
  } else if (verb == "check") {
    cmd.kind = Command::kCheck;
  } else {
    throw UsageError("unknown command '" + verb + "' (expected run or check)");
  }
  cmd.run.plugin = default_plugin_path();
  cmd.plugin = default_plugin_path();
  parse_options(cmd, args);  // args[0], the command, stands where getopt expects the program's name
  if (cmd.kind == Command::kRun) {
    if (cmd.scene_given && !cmd.run.input.empty()) throw UsageError("--scene and --input exclude each other");
    if (cmd.every_given && cmd.run.out_dir.empty()) throw UsageError("--every needs --out");
  }
  return cmd;
}

}  // namespace simhost
