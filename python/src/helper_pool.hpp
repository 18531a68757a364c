// The threads a call's pieces of work are spread over: the calling thread
// and helpers kept between calls. Nothing here touches Python, so all of it
// runs with the GIL released.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zentor_python {

// The CPUs this process may run on (its affinity mask), at least one: the
// most threads a call runs on, and the default.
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

// Threads kept for the helpers of the calls, started when a call needs more
// than are idle. The threads of a default call (one fewer than the usable
// CPUs) wait between calls for good; any beyond them, started when several
// Python threads call at once, end after kIdleRelease without work. The
// pool is never destroyed (the process's exit ends its threads), and a
// child made by fork() starts a pool of its own: the parent's threads are
// not there.
class HelperPool {
 public:
  static constexpr std::chrono::milliseconds kIdleRelease{500};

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
    if (idle_ < static_cast<int>(queue_.size())) start_thread();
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

  // Threads the pool has now (started and not ended).
  int threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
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
      const bool work = work_ready_.wait_for(lock, kIdleRelease, [this] { return !queue_.empty(); });
      --idle_;
      if (!work) {
        if (threads_ > kept_) {
          --threads_;
          return;
        }
        continue;
      }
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
  const int kept_ = usable_cpus() - 1;
  int idle_ = 0;
  int threads_ = 0;
};

// Runs work(index, next, worker) for every index in [0, count) on `workers`
// threads: the calling one (worker 0) and helpers from the pool. Indices are
// handed out one at a time, so a thread that gets less of a core takes
// fewer of them, and a helper that starts late finds the work done. Each
// thread takes its next index before it works on the current one and passes
// it as `next` (`count` when there is none), so that the work can bring in
// what the next index reads. The calling thread runs between() before each
// of its indices; an exception from it stops the call: the helpers finish
// the index they hold, and the exception propagates.
template <class Work, class Between>
void run_parallel(std::ptrdiff_t count, int workers, const Work& work, const Between& between) {
  std::atomic<std::ptrdiff_t> next{0};
  std::atomic<bool> stop{false};
  auto take = [&]() -> std::ptrdiff_t {
    if (stop.load(std::memory_order_relaxed)) return count;
    return std::min(count, next.fetch_add(1, std::memory_order_relaxed));
  };

  HelperPool& pool = HelperPool::instance();
  std::vector<HelperJob> helpers(static_cast<std::size_t>(workers > 1 ? workers - 1 : 0));
  for (std::size_t h = 0; h < helpers.size(); ++h) {
    const int worker = static_cast<int>(h) + 1;
    helpers[h].task = [&take, &work, &count, worker] {
      for (std::ptrdiff_t index = take(); index < count;) {
        const std::ptrdiff_t following = take();
        work(index, following, worker);
        index = following;
      }
    };
    pool.submit(&helpers[h]);
  }
  auto settle = [&] {
    for (HelperJob& helper : helpers) pool.settle(&helper);
  };
  try {
    between();
    for (std::ptrdiff_t index = take(); index < count;) {
      const std::ptrdiff_t following = take();
      work(index, following, 0);
      between();
      index = following;
    }
  } catch (...) {
    stop.store(true, std::memory_order_relaxed);
    settle();
    throw;
  }
  settle();
}

}  // namespace zentor_python
