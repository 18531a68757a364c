// PNG frames encoded and written on every core: a small pool of worker
// threads takes frames in the order they come, each into its own file. A
// frame's bytes depend on its pixels alone (encode_grey_png), so the files
// are the same whatever the number of workers. Memory stays bounded: at most
// two frames per worker are in hand; one more waits until the oldest is done.
//
// Failures come back in frame order: write() or finish() throws the error of
// the earliest frame that failed, the same error writing the frames one by
// one would have thrown. The workers block every signal, so each reaches the
// run's thread; a noted signal ends a worker's write as it ends the run's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simhost {

class PngFramePool {
 public:
  // `workers` threads (0: one per core this process may run on), started
  // with the first frame.
  explicit PngFramePool(unsigned workers = 0);
  // Waits for the frames being written and drops the ones not started: a
  // run that ends on an error leaves its staged files to the clean-up.
  ~PngFramePool();
  PngFramePool(const PngFramePool&) = delete;
  PngFramePool& operator=(const PngFramePool&) = delete;

  // Hands over a `width` x `height` grey frame (copied) to be written as a
  // PNG into the existing file `path` (a staged file; messages name
  // `display`). Waits while the pool holds its fill of frames; throws the
  // earliest failure of a frame handed over before.
  void write(const std::string& path, const std::string& display, const std::uint8_t* grey, int width, int height);

  // Waits until every frame is written; throws the earliest failure.
  void finish();

  unsigned workers() const { return workers_; }

 private:
  struct Frame;
  void start();
  void work();
  void retire_oldest(std::unique_lock<std::mutex>& lock);

  unsigned workers_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a frame waits, or the pool stops
  std::condition_variable frame_done_;
  std::deque<std::unique_ptr<Frame>> frames_;  // in hand, oldest first
  std::size_t next_ = 0;                       // frames_[next_] is the first not started
  std::unique_ptr<Frame> spare_;               // the last frame retired, for its buffer
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace simhost
