// The suite's report: a line per case as it finishes, then per group of
// input classes a table of each class beside the baseline, the summary of ratios, and
// the cost of a caller's floating-point environment.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// Collects each case's time per call over its repetitions and prints one
// line per finished case (instead of Google Benchmark's own table).
class Collector : public benchmark::BenchmarkReporter {
 public:
  struct Figures {
    double fastest_us = 0.0;  // the fastest repetition: what the report uses
    double median_us = 0.0;
  };

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;

  // The figures of a case, or null when it did not run (filtered out, or it
  // failed: the failure was printed).
  const Figures* find(const std::string& name) const;

 private:
  std::map<std::string, std::vector<double>> times_us_;
  std::map<std::string, Figures> figures_;
};

// A class of inputs as the report names it.
struct ClassName {
  std::string name;
  std::string what;
};

// A group of cases: "<prefix>/<class>/<tested>" beside "<prefix>/<class>/baseline"
// for each class.
struct Group {
  std::string title;
  std::string prefix;
  std::string tested;              // "model" or "library"
  std::vector<ClassName> classes;  // the first is the natural class
  std::vector<ClassName> others;   // timed beside the baseline, but not compared with the natural class
};

// What a group's table shows, for the summary of ratios.
struct GroupResult {
  bool complete = true;       // every case of the group ran
  double lowest_ratio = 0.0;  // baseline time over ours, lowest of all classes
  std::string lowest_class;
  double worst_over_natural = 0.0;  // slowest class's time over the natural class's
  std::string worst_class;
};

// Prints the group's table and returns its figures.
GroupResult print_group(const Collector& c, const Group& g);

// A wide path whose frame step is timed beside its floor: cases
// "path/<name>/<class>" for each class of the frame group and
// "path/<name>/floor" (the natural frames).
struct FloorPath {
  std::string name;
};

struct FloorResult {
  FloorPath path;
  bool complete = true;
  double natural_over_floor = 0.0;
  double exact_scaling_over_floor = 0.0;  // 0 when not timed
  double worst_over_natural = 0.0;
  std::string worst_class;
};

// Prints each path's floor, its step per class, the step over the floor
// and each class over the natural one.
std::vector<FloorResult> print_floors(const Collector& c, const Group& frames, const std::vector<FloorPath>& paths);

// One level's frame step against another's (a slower one) on every class:
// how many times faster it is on the natural scene and on its least
// favoured class.
struct LevelSpeedup {
  bool complete = true;  // every case of both ran
  double natural = 0.0;  // the slower level's time over this one's, natural scene
  double lowest = 0.0;   // the same, on the class where it is lowest
  std::string lowest_class;
};
LevelSpeedup level_speedup(const Collector& c, const Group& frames, const std::string& level, const std::string& slower);

// One line of the summary: a ratio measured in this run and the class that
// gives it.
struct Ratio {
  std::string what;
  double figure;
  std::string where;  // the class that gives the figure
  bool complete;      // false: some case did not run, the ratio is not shown
};
void print_ratios(const std::vector<Ratio>& ratios);

// The cost of the caller's floating-point environment for one call: the
// same case timed in the default environment and in another one, with what
// the check before the timing found.
struct EnvironmentRow {
  std::string what;
  std::string default_case, other_case;
  bool same_bits;                // results in the other environment equal the default's
  unsigned mxcsr_default_after;  // MXCSR after a call entered with the default
  unsigned mxcsr_other_after;    // MXCSR after a call entered with the other environment
};
void print_environment(const Collector& c, unsigned mxcsr_default, unsigned mxcsr_other,
                       const std::vector<EnvironmentRow>& rows);

}  // namespace bench
