// Printing the suite's figures.
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {
namespace {

// A time per call with its unit: nanoseconds below a microsecond.
std::string time_text(double us) {
  char text[32];
  if (us < 1.0) {
    std::snprintf(text, sizeof text, "%.1f ns", us * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f us", us);
  }
  return text;
}

}  // namespace

bool Collector::ReportContext(const Context&) { return true; }

void Collector::ReportRuns(const std::vector<Run>& runs) {
  std::vector<std::string> finished;
  for (const Run& r : runs) {
    const std::string name = r.benchmark_name();
    if (r.error_occurred) {
      std::printf("  %-36s failed: %s\n", name.c_str(), r.error_message.c_str());
      continue;
    }
    if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
    times_us_[name].push_back(r.cpu_accumulated_time / static_cast<double>(r.iterations) * 1e6);
    if (std::find(finished.begin(), finished.end(), name) == finished.end()) finished.push_back(name);
  }
  for (const std::string& name : finished) {
    std::vector<double> t = times_us_[name];
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    Figures& f = figures_[name];
    f.fastest_us = t.front();
    f.median_us = n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2.0;
    std::printf("  %-40s %12s  (%s)\n", name.c_str(), time_text(f.fastest_us).c_str(), time_text(f.median_us).c_str());
  }
  std::fflush(stdout);
}

const Collector::Figures* Collector::find(const std::string& name) const {
  auto it = figures_.find(name);
  return it == figures_.end() ? nullptr : &it->second;
}

GroupResult print_group(const Collector& c, const Group& g) {
  std::printf("\n%s\n", g.title.c_str());
  std::printf("  %-13s %12s %12s %9s   %s\n", "class", g.tested.c_str(), "baseline", "ratio", "inputs");
  GroupResult result;
  double natural_us = 0.0, slowest_us = 0.0;
  auto row = [&](const ClassName& k, bool compared_with_natural) {
    const std::string base = g.prefix + "/" + k.name + "/";
    const Collector::Figures* ours = c.find(base + g.tested);
    const Collector::Figures* baseline = c.find(base + "baseline");
    if (ours == nullptr || baseline == nullptr) {
      result.complete = false;
      std::printf("  %-13s %12s %12s %9s   %s\n", k.name.c_str(), "-", "-", "-", k.what.c_str());
      return;
    }
    const double ratio = baseline->fastest_us / ours->fastest_us;
    std::printf("  %-13s %12s %12s %8.2fx   %s\n", k.name.c_str(), time_text(ours->fastest_us).c_str(),
                time_text(baseline->fastest_us).c_str(), ratio, k.what.c_str());
    if (result.lowest_class.empty() || ratio < result.lowest_ratio) {
      result.lowest_ratio = ratio;
      result.lowest_class = k.name;
    }
    if (!compared_with_natural) return;
    if (natural_us == 0.0) natural_us = ours->fastest_us;  // the first class is the natural one
    if (ours->fastest_us > slowest_us) {
      slowest_us = ours->fastest_us;
      result.worst_class = k.name;
    }
  };
  for (const ClassName& k : g.classes) row(k, true);
  for (const ClassName& k : g.others) row(k, false);
  if (result.complete && g.classes.size() > 1) {
    result.worst_over_natural = slowest_us / natural_us;
    std::printf("  worst class over the %s class: %.2fx (%s)\n", g.classes.front().name.c_str(),
                result.worst_over_natural, result.worst_class.c_str());
  }
  return result;
}

std::vector<FloorResult> print_floors(const Collector& c, const Group& frames, const std::vector<FloorPath>& paths) {
  std::vector<FloorResult> results;
  if (paths.empty()) return results;
  std::printf(
      "\nFrame step against the machine's floor: each level's step (the model's frame step called directly,\n"
      "between the same copies in and out as the hooks make) beside its floor, the same passes over the same\n"
      "buffers with trivial arithmetic at the same width (limit and scale; count; map to grey; for the\n"
      "portable path, plain loops compiled as the portable path is); and that\n"
      "floor with the path's own exact scaling as its first pass (the exact arithmetic of every sample,\n"
      "with the counting pass of the floor in place of the window search)\n");
  std::printf("  %-13s", "class");
  for (const FloorPath& p : paths) std::printf(" %12s %10s", p.name.c_str(), "/natural");
  std::printf("\n");
  for (const FloorPath& p : paths) {
    results.emplace_back();
    results.back().path = p;
  }
  std::vector<double> natural(paths.size(), 0.0), slowest(paths.size(), 0.0);
  for (const ClassName& k : frames.classes) {
    std::printf("  %-13s", k.name.c_str());
    for (size_t j = 0; j < paths.size(); ++j) {
      const Collector::Figures* f = c.find("path/" + paths[j].name + "/" + k.name);
      if (f == nullptr) {
        results[j].complete = false;
        std::printf(" %12s %10s", "-", "-");
        continue;
      }
      if (natural[j] == 0.0) natural[j] = f->fastest_us;  // the first class is the natural one
      if (f->fastest_us > slowest[j]) {
        slowest[j] = f->fastest_us;
        results[j].worst_class = k.name;
      }
      std::printf(" %12s %9.2fx", time_text(f->fastest_us).c_str(), f->fastest_us / natural[j]);
    }
    std::printf("\n");
  }
  std::printf("  %-13s", "floor");
  for (size_t j = 0; j < paths.size(); ++j) {
    const Collector::Figures* f = c.find("path/" + paths[j].name + "/floor");
    if (f == nullptr || natural[j] == 0.0) {
      results[j].complete = false;
      std::printf(" %12s %10s", "-", "-");
      continue;
    }
    results[j].natural_over_floor = natural[j] / f->fastest_us;
    results[j].worst_over_natural = slowest[j] / natural[j];
    std::printf(" %12s %10s", time_text(f->fastest_us).c_str(), "");
  }
  std::printf("\n");
  std::printf("  %-13s", "exact scaling");
  for (size_t j = 0; j < paths.size(); ++j) {
    const Collector::Figures* f = c.find("path/" + paths[j].name + "/exact_scaling_floor");
    const Collector::Figures* floor = c.find("path/" + paths[j].name + "/floor");
    if (f == nullptr || floor == nullptr) {
      std::printf(" %12s %10s", "-", "");
      continue;
    }
    results[j].exact_scaling_over_floor = f->fastest_us / floor->fastest_us;
    std::printf(" %12s %10s", time_text(f->fastest_us).c_str(), "");
  }
  std::printf("\n");
  for (const FloorResult& r : results) {
    if (!r.complete) continue;
    std::printf("  %s: natural scene %.2fx the floor; worst class %.2fx the natural scene (%s)\n",
                r.path.name.c_str(), r.natural_over_floor, r.worst_over_natural, r.worst_class.c_str());
    if (r.exact_scaling_over_floor > 0.0)
      std::printf("  %s: the floor with the exact scaling alone is %.2fx the floor; the natural scene %.2fx that\n",
                  r.path.name.c_str(), r.exact_scaling_over_floor, r.natural_over_floor / r.exact_scaling_over_floor);
  }
  return results;
}

LevelSpeedup level_speedup(const Collector& c, const Group& frames, const std::string& level, const std::string& slower) {
  LevelSpeedup r;
  for (const ClassName& k : frames.classes) {
    const Collector::Figures* f = c.find("path/" + level + "/" + k.name);
    const Collector::Figures* s = c.find("path/" + slower + "/" + k.name);
    if (f == nullptr || s == nullptr) {
      r.complete = false;
      continue;
    }
    const double ratio = s->fastest_us / f->fastest_us;
    if (r.natural == 0.0) r.natural = ratio;  // the first class is the natural one
    if (r.lowest == 0.0 || ratio < r.lowest) {
      r.lowest = ratio;
      r.lowest_class = k.name;
    }
  }
  return r;
}

void print_ratios(const std::vector<Ratio>& ratios) {
  std::printf("\nRatios\n");
  for (const Ratio& r : ratios) {
    if (!r.complete) {
      std::printf("  %-68s %s\n", r.what.c_str(), "not shown: some of its cases did not run");
      continue;
    }
    std::printf("  %-68s %.2fx (%s)\n", r.what.c_str(), r.figure, r.where.c_str());
  }
}

void print_environment(const Collector& c, unsigned mxcsr_default, unsigned mxcsr_other,
                       const std::vector<EnvironmentRow>& rows) {
  std::printf(
      "\nThe caller's floating-point environment: MXCSR 0x%04X (default) and 0x%04X (FTZ + DAZ + round "
      "toward zero) on entry\n",
      mxcsr_default, mxcsr_other);
  std::printf("  %-27s %12s %12s %20s   %-8s %s\n", "call", "default", "FTZ+DAZ+RZ", "difference", "results",
              "MXCSR after the call (default, other)");
  for (const EnvironmentRow& r : rows) {
    const Collector::Figures* d = c.find(r.default_case);
    const Collector::Figures* o = c.find(r.other_case);
    char mxcsr[64];
    std::snprintf(mxcsr, sizeof mxcsr, "0x%04X%s, 0x%04X%s", r.mxcsr_default_after,
                  r.mxcsr_default_after == mxcsr_default ? " kept" : " CHANGED", r.mxcsr_other_after,
                  r.mxcsr_other_after == mxcsr_other ? " kept" : " CHANGED");
    const char* results = r.same_bits ? "same" : "DIFFER";
    if (d == nullptr || o == nullptr) {
      std::printf("  %-27s %12s %12s %20s   %-8s %s\n", r.what.c_str(), "-", "-", "-", results, mxcsr);
      continue;
    }
    const double extra_us = o->fastest_us - d->fastest_us;
    char difference[48];
    std::snprintf(difference, sizeof difference, "%s%s (%+.1f %%)", extra_us < 0.0 ? "-" : "+",
                  time_text(std::abs(extra_us)).c_str(), 100.0 * extra_us / d->fastest_us);
    std::printf("  %-27s %12s %12s %20s   %-8s %s\n", r.what.c_str(), time_text(d->fastest_us).c_str(),
                time_text(o->fastest_us).c_str(), difference, results, mxcsr);
  }
}

}  // namespace bench
