// Work handed to one owner thread (a window's, or whoever made a
// ControlStore) by any thread, run there in order of posting.
//
// The owner learns of waiting work in one of two ways: the `wake` given at
// construction (a toolkit's idle source, a window message) is called once for
// every batch, or the owner blocks in RunUntil. Both windows and the control
// store hold one of these.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrin {

class TaskQueue {
 public:
  // Asks the owner thread to call RunPending soon; false when it cannot be
  // asked (the task is then dropped). Called under the queue's lock, once
  // per batch: it must not block and must not call back into the queue.
  using Wake = std::function<bool()>;

  explicit TaskQueue(Wake wake = {}) : wake_(std::move(wake)) {}
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Any thread. false when the queue is closed (or the owner could not be
  // woken): the task is dropped.
  bool Post(std::function<void()> task);

  // Owner thread: runs the queued tasks, and any posted while they run,
  // until none is left. The next Post wakes the owner again.
  void RunPending();

  // Owner thread: runs tasks as they come until `done()` is true. done() is
  // looked at before waiting and after each task and each Interrupt().
  void RunUntil(const std::function<bool()>& done);
  // Any thread: makes RunUntil look at done() again.
  void Interrupt();

  // Any thread: queued tasks are dropped and no more are taken.
  void Close();

 private:
  const Wake wake_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool wakePending_ = false;  // the owner was woken and has not run the batch yet
  bool interrupted_ = false;
  bool closed_ = false;
};

}  // namespace kestrin
