#include "check/check_command.hpp"

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "check/conformance_checks.hpp"
#include "common/error.hpp"
#include "common/signals.hpp"
#include "common/text.hpp"
#include "outputs/console.hpp"
#include "plugin/child_process.hpp"
#include "plugin/plugin.hpp"

namespace simhost {
namespace {

// The note a child sends before it loads the plug-in (loading runs the
// plug-in's constructors); an empty note follows once it has loaded.
constexpr const char* kLoadingNote = "dlopen";

// PASS/FAIL/SKIP lines in two sections: the host interface, which decides
// the result, and this model's extras, reported for information (their
// misses are NOTE lines and do not fail the plug-in).
class Report {
 public:
  void section(const char* title) { print_stdout("\n" + std::string(title) + "\n"); }
  void line(const char* verdict, const std::string& name, const std::string& detail) {
    std::string text = std::string(verdict) + "  " + name;
    if (!detail.empty()) {
      if (text.size() < kDetailColumn) text.resize(kDetailColumn, ' ');
      text += " " + detail;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    print_stdout(text + "\n");
  }
  void add(const std::string& name, const Outcome& o) {
    line(o.pass ? "PASS" : "FAIL", name, o.detail);
    ++(o.pass ? passed_ : failed_);
  }
  void skip(const std::string& name, const std::string& why) { skip_counted(skipped_, name, why); }
  // An informational result: PASS, or NOTE instead of FAIL.
  void note(const std::string& name, const Outcome& o) {
    line(o.pass ? "PASS" : "NOTE", name, o.detail);
    ++(o.pass ? extras_passed_ : extras_noted_);
  }
  // A skipped extra counts as noted.
  void note_skip(const std::string& name, const std::string& why) { skip_counted(extras_noted_, name, why); }
  int failed() const { return failed_; }
  int skipped() const { return skipped_; }
  std::string counts() const {
    return "host interface: " + std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed, " +
           std::to_string(skipped_) + " skipped; this model's extras: " + std::to_string(extras_passed_) +
           " passed, " + std::to_string(extras_noted_) + " noted";
  }

 private:
  void skip_counted(int& counter, const std::string& name, const std::string& why) {
    line("SKIP", name, why);
    ++counter;
  }

  static constexpr std::size_t kDetailColumn = 58;  // verdict, two spaces, a name of up to 52
  int passed_ = 0;
  int failed_ = 0;
  int skipped_ = 0;
  int extras_passed_ = 0;
  int extras_noted_ = 0;
};

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The first word of a child's note: the hook (or the loading) it was calling.
std::string call_of(const std::string& note) { return note.substr(0, note.find(' ')); }

// An outcome sent as its answer by a child: "P" or "F", then the detail.
std::string encode(const Outcome& o) { return (o.pass ? "P" : "F") + o.detail; }
Outcome decode(const std::string& answer) {
  if (answer.empty()) return fail("ended without an answer");
  return {answer[0] == 'P', answer.substr(1)};
}

// A line "\nNAME" for each of `names` that `plugin` does not export.
template <std::size_t N>
std::string missing_lines(const Plugin& plugin, const char* const (&names)[N]) {
  std::string lines;
  for (const char* name : names) {
    if (plugin.symbol(name) == nullptr) lines += std::string("\n") + name;
  }
  return lines;
}

// What loading the plug-in in a child found.
struct LoadFindings {
  Outcome outcome;
  std::string shown_path;  // the plug-in as messages name it
  std::vector<std::string> missing;  // exported names it lacks, of the hooks, the state and the routines
  bool lacks(const char* name) const {
    for (const std::string& m : missing) {
      if (m == name) return true;
    }
    return false;
  }
  template <std::size_t N>
  std::vector<std::string> missing_of(const char* const (&names)[N]) const {
    std::vector<std::string> out;
    for (const char* name : names) {
      if (lacks(name)) out.push_back(name);
    }
    return out;
  }
};

// Runs the checks on a plug-in, each in a child process that loads it afresh,
// so that the plug-in's constructors, crashes and hangs stay in that child.
// A call that did not return within the time limit is not waited for again:
// a later check's child that announces it is stopped at once, so the whole
// command waits at most once per hook (and once for the loading).
class IsolatedChecks {
 public:
  IsolatedChecks(std::string plugin_path, unsigned timeout_seconds)
      : plugin_path_(std::move(plugin_path)), timeout_seconds_(timeout_seconds) {}

  LoadFindings load() {
    LoadFindings findings{fail(""), plugin_path_, {}};
    const ChildReport report = run([&](ChildChannel& channel) {
      channel.note(kLoadingNote);
      std::string answer;
      try {
        const Plugin plugin(plugin_path_);
        channel.note("");
        answer = "P" + plugin.path() + missing_lines(plugin, kIrModelHookNames) +
                 missing_lines(plugin, kIrModelStateNames) + missing_lines(plugin, kIrModelRoutineNames);
      } catch (const std::exception& e) {
        answer = std::string("F") + e.what();
      }
      channel.answer(answer);
    });
    if (report.ending != ChildReport::kAnswered) {
      findings.outcome = outcome_of(report);
      return findings;
    }
    const std::vector<std::string> lines = split_lines(report.answer);
    findings.outcome = decode(lines.front());
    if (!findings.outcome.pass) return findings;
    findings.shown_path = findings.outcome.detail;
    findings.outcome.detail.clear();
    findings.missing.assign(lines.begin() + 1, lines.end());
    return findings;
  }

  Outcome check(const CheckEntry& entry) {
    const ChildReport report = run([&](ChildChannel& channel) {
      Outcome outcome = fail("");
      try {
        channel.note(kLoadingNote);
        const Plugin plugin(plugin_path_);
        channel.note("");
        Subject subject{AnnouncedHooks(plugin.bind_hooks(), channel), bind_model_state(plugin)};
        outcome = entry.body(subject);
      } catch (const std::exception& e) {
        outcome = fail(std::string("threw ") + e.what());
      } catch (...) {
        outcome = fail("threw an unknown exception");
      }
      channel.answer(encode(outcome));
    });
    return outcome_of(report);
  }

 private:
  ChildReport run(const std::function<void(ChildChannel&)>& work) {
    return run_in_child(work, static_cast<int>(timeout_seconds_ * 1000), [&](const std::string& note) {
      return hung_calls_.count(call_of(note)) == 0;
    });
  }

  // The outcome, and what the plug-in printed: a FAIL for anything on
  // standard output (a host's own output is there), shown for standard error.
  Outcome outcome_of(const ChildReport& report) {
    Outcome outcome = ending_of(report);
    if (report.printed_output_bytes > 0) {
      const std::string printed = "printed " + counted(report.printed_output_bytes, "byte", "bytes") +
                                  " on standard output: " + shown(report.printed_output);
      outcome = fail(outcome.pass ? printed : outcome.detail + "; " + printed);
    }
    if (report.printed_error_bytes > 0) {
      outcome.detail += std::string(outcome.detail.empty() ? "" : "; ") + "printed " +
                        counted(report.printed_error_bytes, "byte", "bytes") + " on standard error: " +
                        shown(report.printed_error);
    }
    return outcome;
  }

  // The start of `text` as one line: its first line, quoted, cut at 60 bytes.
  static std::string shown(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    const bool cut = line.size() > 60 || line.size() < text.size() - (text.back() == '\n' ? 1 : 0);
    if (line.size() > 60) line.resize(60);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return "\"" + line + "\"" + (cut ? " ..." : "");
  }

  Outcome ending_of(const ChildReport& report) {
    const std::string in = report.last_note.empty() ? "" : " in " + report.last_note;
    switch (report.ending) {
      case ChildReport::kAnswered:
        return decode(report.answer);
      case ChildReport::kCrashed:
        return fail("crashed with " + signal_name(report.signal) + in);
      case ChildReport::kExited:
        return fail("the process ended with exit status " + std::to_string(report.exit_status) + in);
      case ChildReport::kTimedOut:
        if (!report.last_note.empty()) hung_calls_.insert(call_of(report.last_note));
        return fail("did not finish within " + std::to_string(timeout_seconds_) + " s (--timeout)" + in);
      case ChildReport::kStopped:
        return fail("stopped at its call of " + call_of(report.last_note) + ", which did not return within " +
                    std::to_string(timeout_seconds_) + " s in an earlier check");
    }
    return fail("ended in an unknown way");
  }

  static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
  }

  std::string plugin_path_;
  unsigned timeout_seconds_;
  std::set<std::string> hung_calls_;
};

}  // namespace

int check_command(const std::string& plugin_path, unsigned timeout_seconds) {
  // A signal ends the check and the process of the check that is running.
  SignalGuard signal_guard;
  Report report;
  IsolatedChecks checks(plugin_path, timeout_seconds);
  const LoadFindings loaded = checks.load();
  print_stdout("simhost check: " + loaded.shown_path + "\n");
  report.section("host interface (required)");
  report.add("load with dlopen (RTLD_NOW | RTLD_LOCAL)", loaded.outcome);
  if (!loaded.outcome.pass) {
    print_stdout("\nresult: FAIL (the plug-in does not load)\n");
    return 1;
  }

  for (const char* name : kIrModelHookNames) {
    report.add(std::string("export ") + name, loaded.lacks(name) ? fail("missing") : pass());
  }
  const std::vector<std::string> missing_state = loaded.missing_of(kIrModelStateNames);
  const std::vector<std::string> missing_routines = loaded.missing_of(kIrModelRoutineNames);
  const bool have_hooks = loaded.missing_of(kIrModelHookNames).empty();

  for (const CheckEntry& check : plugin_checks()) {
    if (check.needs_state) continue;
    if (have_hooks) {
      report.add(check.name, checks.check(check));
    } else {
      report.skip(check.name, "hooks missing");
    }
  }

  // What this model exports beyond the interface; any plug-in may lack it.
  report.section("this model's extras (informational)");
  report.note("export model state (g_inputPicture ... g_bInit)",
              missing_state.empty() ? pass() : fail("missing " + join(missing_state)));
  report.note("export conversion routines",
              missing_routines.empty() ? pass() : fail("missing " + join(missing_routines)));
  for (const CheckEntry& check : plugin_checks()) {
    if (!check.needs_state) continue;
    if (!have_hooks) {
      report.note_skip(check.name, "hooks missing");
    } else if (!missing_state.empty()) {
      report.note_skip(check.name, "model state not exported");
    } else {
      report.note(check.name, checks.check(check));
    }
  }

  const bool ok = report.failed() == 0 && report.skipped() == 0;
  print_stdout(std::string("\nresult: ") + (ok ? "PASS" : "FAIL") + " (" + report.counts() + ")\n");
  return ok ? 0 : 1;
}

}  // namespace simhost
