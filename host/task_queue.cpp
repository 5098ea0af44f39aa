/*
 * A mutex-guarded deque of tasks with two ways to drain it: RunPending, called after the wake
 * function fires, and RunUntil, which blocks on the condition variable. Both run each task outside
 * the lock, so a task may post more work without deadlocking.
 */
#include "host/task_queue.h"

namespace kestrin {

bool TaskQueue::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (wake_ && !wakePending_) {
    // One wake-up for any number of queued tasks.
    if (!wake_()) {
      // The owner cannot be told, so the task just added is taken back and the post reports
      // failure.
      tasks_.pop_back();
      return false;
    }
    wakePending_ = true;
  }
  changed_.notify_all();
  return true;
}

void TaskQueue::RunPending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) {
        // Cleared only once the queue is empty, so the next Post calls wake again.
        wakePending_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void TaskQueue::RunUntil(const std::function<bool()>& done) {
  for (;;) {
    if (done()) return;
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return interrupted_ || !tasks_.empty(); });
      interrupted_ = false;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) task();
  }
}

void TaskQueue::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  changed_.notify_all();
}

void TaskQueue::Close() {
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
  changed_.notify_all();
}

}  // namespace kestrin
