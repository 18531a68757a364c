// The checks of `simhost check`: what a plug-in must do through the host
// interface. Each runs in a child process that has loaded the plug-in afresh
// (check_command.cpp), and tells the process which hook it is about to call, so that
// a crash or a hang is reported with the call it happened in.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/fp_env.hpp"
#include "plugin/child_process.hpp"
#include "plugin/plugin.hpp"

namespace simhost {

struct Outcome {
  bool pass;
  std::string detail;
};

inline Outcome pass(std::string detail = "") { return {true, std::move(detail)}; }
inline Outcome fail(std::string detail) { return {false, std::move(detail)}; }

// The plug-in's hooks, each call noted on the channel first: the hook's name,
// then the context the check has set ("(step 4 of 9: ...)"); and an empty
// note once it has returned, so that a crash or a time limit that comes later
// is not blamed on it. One member
// function per hook of IRMODEL_HOOKS, named as the hook: init, inputValues,
// inputBus1553, inputBusCAN, inputCom, inputPicture, run, outputValues,
// outputBus1553, outputBusCAN, outputBusCom, outputPicture, terminate_01.
class AnnouncedHooks {
 public:
  AnnouncedHooks(const Hooks& hooks, ChildChannel& channel) : hooks_(hooks), channel_(channel) {}

  // Added to the notes of the following calls; empty for none.
  void set_context(std::string context) { context_ = std::move(context); }

  // The first call that returned with the floating-point control (MXCSR on
  // x86-64, FPCR on aarch64; its status flags aside) other than it found it:
  // "init left it 0x1f80 as 0xe040"; empty when none did.
  const std::string& fp_control_change() const { return fp_control_change_; }

#define SIMHOST_ANNOUNCED_HOOK_(result, name, params, type)   \
  template <class... Args>                                    \
  result name(Args&&... args) {                               \
    announce(#name);                                          \
    const Returned returned{*this, #name, palvex::current_fp_control()}; \
    return hooks_.name(std::forward<Args>(args)...);          \
  }
  IRMODEL_HOOKS(SIMHOST_ANNOUNCED_HOOK_)
#undef SIMHOST_ANNOUNCED_HOOK_

 private:
  void announce(const char* hook) { channel_.note(context_.empty() ? hook : std::string(hook) + " " + context_); }
  void returned(const char* hook, palvex::FpControl before);
  struct Returned {
    AnnouncedHooks& hooks;
    const char* hook;
    palvex::FpControl before;
    ~Returned() { hooks.returned(hook, before); }
  };

  Hooks hooks_;
  ChildChannel& channel_;
  std::string context_;
  std::string fp_control_change_;
};

// This model's exported state variables, one pointer each, named as exported;
// all null when the plug-in lacks any of them.
struct ModelState {
#define SIMHOST_STATE_MEMBER_(type, name) type* name = nullptr;
  IRMODEL_MODEL_STATE(SIMHOST_STATE_MEMBER_)
#undef SIMHOST_STATE_MEMBER_
};

ModelState bind_model_state(const Plugin& plugin);

// What a check works on.
struct Subject {
  AnnouncedHooks hooks;
  ModelState state;
};

// The thresholds of the check on descriptors and memory: over
// kSteadySteps steps in one session, the open descriptors at the end may
// exceed those at kSettledStep by kDescriptorGrowth, the resident memory by
// kResidentGrowthBytes; and the resident memory may never exceed what it was
// before the first step by kResidentLimitBytes.
inline constexpr std::size_t kSteadySteps = 1000;
inline constexpr std::size_t kSettledStep = 100;
inline constexpr std::size_t kDescriptorGrowth = 2;
inline constexpr std::size_t kResidentGrowthBytes = std::size_t{8} << 20;
inline constexpr std::size_t kResidentLimitBytes = std::size_t{64} << 20;

struct CheckEntry {
  const char* name;
  bool needs_state;  // one of this model's extras: needs its state variables
  Outcome (*body)(Subject&);
};

// Every check, in report order; those that need the model's state go to the
// extras.
const std::vector<CheckEntry>& plugin_checks();

}  // namespace simhost
