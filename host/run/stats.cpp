/*
 * Reduces per-step times to count, median, nearest-rank p99, mean, total and slowest sample.
 */
#include "run/stats.hpp"

#include <algorithm>
#include <cmath>

namespace simhost {

TimingSummary summarize(std::vector<double> samples) {
  TimingSummary s;
  s.count = samples.size();
  if (samples.empty()) return s;
  // Taken before sorting, so slowest_index counts in the caller's order.
  const auto slowest = std::max_element(samples.begin(), samples.end());
  s.slowest = *slowest;
  s.slowest_index = static_cast<std::size_t>(slowest - samples.begin());
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  s.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
  // Nearest rank ceil(0.99 n), in integers to avoid rounding surprises.
  const std::size_t rank = (99 * n + 99) / 100;
  // For n = 200, rank is 198 (samples[197]); below 100 samples p99 is the largest.
  s.p99 = samples[rank - 1];
  for (double v : samples) s.total += v;
  s.mean = s.total / static_cast<double>(n);
  return s;
}

}  // namespace simhost
