// A file a run reads or maps (its --input file, the plug-in, simhost and the
// libraries it maps), named as messages name it: no output may replace it.
#pragma once

#include <string>

namespace simhost {

struct ReadFile {
  std::string path;
  std::string role;  // "the --input file", "the plug-in", ...
};

}  // namespace simhost
