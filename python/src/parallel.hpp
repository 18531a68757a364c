// Pieces of one call spread over threads, and the per-thread scratch of the
// frame step reused across frames and calls. Nothing here touches Python:
// it all runs with the GIL released.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "frame_step.hpp"

namespace zentor_python {

// The CPUs this process may run on (its affinity mask), at least one.
inline int usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

// Runs work(index, worker) for every index in [0, count) on `workers`
// threads, the calling one being worker 0. Indices are handed out one at a
// time, so a thread that gets less of a core takes fewer of them. The
// calling thread runs between() before each of its indices; an exception
// from it stops the call: the other threads finish the index they hold, are
// joined, and the exception propagates. A thread the system refuses to start
// leaves its share to the others.
template <class Work, class Between>
void run_parallel(std::ptrdiff_t count, int workers, const Work& work, const Between& between) {
  std::atomic<std::ptrdiff_t> next{0};
  std::atomic<bool> stop{false};
  auto take = [&]() -> std::ptrdiff_t {
    if (stop.load(std::memory_order_relaxed)) return count;
    return next.fetch_add(1, std::memory_order_relaxed);
  };
  auto helper = [&](int worker) {
    for (std::ptrdiff_t index = take(); index < count; index = take()) work(index, worker);
  };

  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(workers > 1 ? workers - 1 : 0));
  for (int worker = 1; worker < workers; ++worker) {
    try {
      helpers.emplace_back(helper, worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  auto join = [&] {
    for (std::thread& thread : helpers) thread.join();
  };
  try {
    for (;;) {
      between();
      const std::ptrdiff_t index = take();
      if (index >= count) break;
      work(index, 0);
    }
  } catch (...) {
    stop.store(true, std::memory_order_relaxed);
    join();
    throw;
  }
  join();
}

// The buffers one thread's frame step needs besides its input and outputs:
// the conversion and AD buffers, and room for one frame of input gathered
// from an array the step cannot read in place. Left uninitialised: pages
// that are never used are never touched.
struct FrameScratch {
  std::unique_ptr<float[]> convert{new float[zentor::kFrameSamples]};
  std::unique_ptr<uint16_t[]> ad{new uint16_t[zentor::kFrameSamples]};
  std::unique_ptr<float[]> volts{new float[zentor::kFrameSamples]};
};

// Scratch for the workers of one call, taken from a process-wide pool and
// given back when the call ends, so the pool holds as many as the most
// workers that ever ran at once, and their pages stay mapped and warm.
class ScratchLease {
 public:
  explicit ScratchLease(int workers) {
    held_.reserve(static_cast<std::size_t>(workers));
    std::lock_guard<std::mutex> lock(pool_mutex());
    std::vector<std::unique_ptr<FrameScratch>>& free = pool();
    for (int worker = 0; worker < workers; ++worker) {
      if (free.empty()) {
        held_.push_back(std::make_unique<FrameScratch>());
      } else {
        held_.push_back(std::move(free.back()));
        free.pop_back();
      }
    }
    // Room to give them all back without allocating.
    free.reserve(free.size() + held_.size());
  }
  ~ScratchLease() {
    std::lock_guard<std::mutex> lock(pool_mutex());
    for (std::unique_ptr<FrameScratch>& scratch : held_) pool().push_back(std::move(scratch));
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  FrameScratch& operator[](int worker) const { return *held_[static_cast<std::size_t>(worker)]; }

 private:
  static std::mutex& pool_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::unique_ptr<FrameScratch>>& pool() {
    static std::vector<std::unique_ptr<FrameScratch>> free;
    return free;
  }

  std::vector<std::unique_ptr<FrameScratch>> held_;
};

}  // namespace zentor_python
