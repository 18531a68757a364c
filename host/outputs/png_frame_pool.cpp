/*
 * Encodes and writes grey PNG frames on worker threads while keeping their failures in frame
 * order. write copies each frame into a Frame, reusing the last retired one, and appends it to
 * frames_. Workers take frames_[next_] under mutex_, encode and write without the lock, then mark
 * the frame done. retire_oldest removes only the front frame, and only once it is done, so errors
 * surface oldest first.
 */
#include "outputs/png_frame_pool.hpp"

#include <csignal>
#include <utility>

#include <pthread.h>
#include <sched.h>

#include "outputs/output_stream.hpp"
#include "outputs/png_writer.hpp"

namespace simhost {
namespace {

unsigned cores_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the CPUs this process may actually use, which can be fewer than the
  // machine has; 1 when nothing is known.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

// Frames in hand per worker: one being written, one ready for it.
constexpr std::size_t kFramesPerWorker = 2;

}  // namespace

struct PngFramePool::Frame {
  std::string path;
  std::string display;
  std::vector<std::uint8_t> grey;
  int width = 0;
  int height = 0;
  bool done = false;
  std::exception_ptr error;
};

PngFramePool::PngFramePool(unsigned workers)
    : workers_(workers != 0 ? workers : cores_available()), capacity_(kFramesPerWorker * workers_) {}

PngFramePool::~PngFramePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void PngFramePool::start() {
  // Threads inherit the creating thread's signal mask: block everything for
  // the moment of creation.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void PngFramePool::work() {
  std::vector<unsigned char> png;  // this worker's, reused frame after frame
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || next_ < frames_.size(); });
    // Checked before the queue, so frames not yet started are dropped on shutdown; frames being
    // written finish before join returns.
    if (stopping_) return;
    // The Frame stays in place after unlock: it sits behind a unique_ptr, and it is not retired
    // until done is set under the lock below.
    Frame& frame = *frames_[next_++];
    lock.unlock();
    try {
      encode_grey_png(frame.grey.data(), frame.width, frame.height, frame.display, png);
      OutputStream out = OutputStream::existing_file(frame.path, frame.display);
      out.write(png.data(), png.size());
      out.close();
    } catch (...) {
      frame.error = std::current_exception();
    }
    lock.lock();
    frame.done = true;
    frame_done_.notify_all();
  }
}

// Waits for the oldest frame, lets it go, and throws its failure.
void PngFramePool::retire_oldest(std::unique_lock<std::mutex>& lock) {
  frame_done_.wait(lock, [this] { return frames_.front()->done; });
  std::unique_ptr<Frame> oldest = std::move(frames_.front());
  frames_.pop_front();
  // Every index shifts down by one; the front frame was done, so next_ was at least 1.
  --next_;
  // A failed frame is dropped rather than kept as spare.
  if (oldest->error) std::rethrow_exception(oldest->error);
  spare_ = std::move(oldest);  // its pixel buffer serves the next frame
}

void PngFramePool::write(const std::string& path, const std::string& display, const std::uint8_t* grey, int width,
                         int height) {
  if (threads_.empty()) start();
  std::unique_ptr<Frame> frame = spare_ ? std::move(spare_) : std::make_unique<Frame>();
  frame->done = false;
  frame->path = path;
  frame->display = display;
  // Copied before locking, so the copy never holds up the workers.
  frame->grey.assign(grey, grey + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  frame->width = width;
  frame->height = height;
  std::unique_lock<std::mutex> lock(mutex_);
  while (frames_.size() >= capacity_) retire_oldest(lock);
  frames_.push_back(std::move(frame));
  lock.unlock();
  work_ready_.notify_one();
}

void PngFramePool::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!frames_.empty()) retire_oldest(lock);
}

}  // namespace simhost
