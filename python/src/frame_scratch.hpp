// The buffers a thread's frame step needs besides its input and outputs,
// reused across frames and calls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frame_step.hpp"
#include "helper_pool.hpp"

namespace zentor_python {

// One thread's scratch: the AD buffer of grey_frames (frame_step writes the
// codes into its result), and room for one frame of input gathered from an
// array the step cannot read in place. Left uninitialised: pages that are
// never used are never touched.
struct FrameScratch {
  std::unique_ptr<uint16_t[]> ad{new uint16_t[zentor::kFrameSamples]};
  std::unique_ptr<float[]> volts{new float[zentor::kFrameSamples]};
};

// Scratch for the workers of one call, taken from a process-wide pool and
// given back when the call ends. The pool keeps as many as a default call
// uses (one per usable CPU), their pages mapped and warm; the scratch of
// the workers beyond them, when several calls run at once, is freed.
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
  }
  ~ScratchLease() {
    std::lock_guard<std::mutex> lock(pool_mutex());
    std::vector<std::unique_ptr<FrameScratch>>& free = pool();
    const std::size_t kept = free.capacity();
    for (std::unique_ptr<FrameScratch>& scratch : held_) {
      if (free.size() < kept) free.push_back(std::move(scratch));
    }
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
    // Room for the kept ones, as many as the CPUs usable at the first call:
    // giving them back never allocates.
    static std::vector<std::unique_ptr<FrameScratch>> free = [] {
      std::vector<std::unique_ptr<FrameScratch>> kept;
      kept.reserve(static_cast<std::size_t>(usable_cpus()));
      return kept;
    }();
    return free;
  }

  std::vector<std::unique_ptr<FrameScratch>> held_;
};

}  // namespace zentor_python
