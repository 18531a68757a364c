// What `simhost run` is asked to do, as the command line gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simhost {

struct RunOptions {
  std::string plugin;           // path of the plug-in to load
  std::string scene = "sky";    // built-in scene, when no input file is given
  std::string input;            // voltage frames, raw or .npy ("-" standard input); empty: scene
  std::size_t frames = 0;       // 0: the scene default, or every frame of the input
  std::uint64_t seed = 1;
  std::string out_dir;          // one PNG per kept frame; empty: none
  std::size_t every = 1;        // keep every K-th frame as PNG
  std::string raw;              // grey frames as one raw stream; empty: none
  std::string sheet;            // contact sheet PNG; empty: <out_dir>/contact_sheet.png if out_dir
  bool quiet = false;           // no progress bar
  bool sync = true;             // outputs synced to the disk before the summary
};

inline constexpr std::size_t kDefaultSceneFrames = 100;

}  // namespace simhost
