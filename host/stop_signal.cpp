/*
 * Implements the stop signal as a mutex-guarded flag, a condition variable for WaitFor, a native
 * event for message waits, and an id-keyed map of callbacks that RequestStop runs once. A
 * thread_local pointer holds the calling thread's current signal. ScopedStopSignal saves and
 * restores that pointer, so installs nest. StopCallback registers on whatever signal is current
 * when it is constructed.
 */
#include "host/stop_signal.h"

#include <chrono>
#include <utility>

#include "host/native_event.h"

namespace kestrin {
namespace {
thread_local StopSignal* tCurrent = nullptr;
}  // namespace

StopSignal::StopSignal() : native_(CreateNativeEvent()) {}

StopSignal::~StopSignal() { CloseNativeEvent(native_); }

void StopSignal::RequestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  SetNativeEvent(native_);
  // Callbacks run under the lock so that RemoveCallback can wait for them.
  for (auto& [id, callback] : callbacks_) callback();
  // Later RemoveCallback calls find nothing to erase; the callbacks' captured objects are released
  // here.
  callbacks_.clear();
  changed_.notify_all();
}

bool StopSignal::StopRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

bool StopSignal::WaitFor(std::int64_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A zero or negative wait only reports the flag, without touching the condition variable.
  if (milliseconds <= 0) return stopped_;
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return stopped_; });
}

int StopSignal::AddCallback(std::function<void()> callback) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) {
    lock.unlock();
    callback();
    // Id 0 means nothing was registered, and RemoveCallback ignores it.
    return 0;
  }
  int id = next_id_++;
  callbacks_.emplace(id, std::move(callback));
  return id;
}

void StopSignal::RemoveCallback(int id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(id);
}

StopSignal* CurrentStopSignal() { return tCurrent; }

bool StopRequested() { return tCurrent != nullptr && tCurrent->StopRequested(); }

ScopedStopSignal::ScopedStopSignal(StopSignal* signal) : previous_(tCurrent) { tCurrent = signal; }

ScopedStopSignal::~ScopedStopSignal() { tCurrent = previous_; }

StopCallback::StopCallback(std::function<void()> callback) : signal_(tCurrent) {
  if (signal_ != nullptr) id_ = signal_->AddCallback(std::move(callback));
}

StopCallback::~StopCallback() {
  if (signal_ != nullptr) signal_->RemoveCallback(id_);
}

}  // namespace kestrin
