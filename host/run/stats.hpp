// Summary statistics of per-step times.
#pragma once

#include <cstddef>
#include <vector>

namespace simhost {

struct TimingSummary {
  std::size_t count = 0;
  double median = 0.0;  // middle value; mean of the two middle values for an even count
  double p99 = 0.0;     // nearest rank: the smallest value with at least 99 % of values at or below it
  double mean = 0.0;
  double total = 0.0;
  double slowest = 0.0;           // the largest value
  std::size_t slowest_index = 0;  // its position among the samples (the first, if repeated)
};

// All zero for no samples.
TimingSummary summarize(std::vector<double> samples);

}  // namespace simhost
