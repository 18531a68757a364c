// The pieces of one call spread over threads kept for the purpose, and the
// frame step's per-thread scratch, reused across frames and calls. Nothing
// here touches Python, so all of it may run with the GIL released.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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

// One helper's share of a call, handed to the pool.
struct HelperJob {
  std::function<void()> task;
  bool started = false;   // under the pool's lock
  bool finished = false;  // under the pool's lock
};

// Threads kept for the helpers of the calls: started when a call needs more
// than are idle (at most kMaxThreads), waiting between calls. The pool is
// never destroyed (the process's exit ends its threads), and a child made
// by fork() starts a pool of its own: the parent's threads are not there.
class HelperPool {
 public:
  static constexpr int kMaxThreads = 256;

  static HelperPool& instance() {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, [] { current() = new HelperPool; });
      return true;
    }();
    (void)registered;
    return *current();
  }

  // Queues `job` for the first idle thread, starting a thread when none is.
  void submit(HelperJob* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(job);
    if (idle_ < static_cast<int>(queue_.size()) && threads_ < kMaxThreads) start_thread();
    work_ready_.notify_one();
  }

  // Waits until `job` is done; a job no thread has started yet is taken
  // back instead (the caller has done its share).
  void settle(HelperJob* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!job->started) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), job));
      return;
    }
    job_done_.wait(lock, [job] { return job->finished; });
  }

 private:
  static HelperPool*& current() {
    static HelperPool* pool = new HelperPool;
    return pool;
  }

  // Under the lock. A thread the system refuses leaves the job to the
  // threads there are, or to its caller.
  void start_thread() {
    try {
      std::thread(&HelperPool::serve, this).detach();
      ++threads_;
    } catch (const std::system_error&) {
    }
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      work_ready_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      HelperJob* job = queue_.front();
      queue_.pop_front();
      job->started = true;
      lock.unlock();
      job->task();
      lock.lock();
      job->finished = true;
      job_done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<HelperJob*> queue_;
  int idle_ = 0;
  int threads_ = 0;
};

// Runs work(index, worker) for every index in [0, count) on `workers`
// threads: the calling one (worker 0) and helpers from the pool. Indices are
// handed out one at a time, so a thread that gets less of a core takes
// fewer of them, and a helper that starts late finds the work done. The
// calling thread runs between() before each of its indices; an exception
// from it stops the call: the helpers finish the index they hold, and the
// exception propagates.
template <class Work, class Between>
void run_parallel(std::ptrdiff_t count, int workers, const Work& work, const Between& between) {
  std::atomic<std::ptrdiff_t> next{0};
  std::atomic<bool> stop{false};
  auto take = [&]() -> std::ptrdiff_t {
    if (stop.load(std::memory_order_relaxed)) return count;
    return next.fetch_add(1, std::memory_order_relaxed);
  };

  HelperPool& pool = HelperPool::instance();
  std::vector<HelperJob> helpers(static_cast<std::size_t>(workers > 1 ? workers - 1 : 0));
  for (std::size_t h = 0; h < helpers.size(); ++h) {
    const int worker = static_cast<int>(h) + 1;
    helpers[h].task = [&take, &work, &count, worker] {
      for (std::ptrdiff_t index = take(); index < count; index = take()) work(index, worker);
    };
    pool.submit(&helpers[h]);
  }
  auto settle = [&] {
    for (HelperJob& helper : helpers) pool.settle(&helper);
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
    settle();
    throw;
  }
  settle();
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
