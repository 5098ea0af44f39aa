// Cooperative stop of a download run.
//
// The thread that owns the run (the window's thread, or kestrin-cli's signal
// watcher) calls RequestStop; the worker installs the signal for its thread
// with ScopedStopSignal, and everything below it (page fetches, the audio
// transfer, BusyDelay, PacedWait, the closing message) looks at
// CurrentStopSignal() so that a stop wakes a wait at once and abandons a
// transfer under way. A run is never ended by killing its thread: that could
// leave a heap or toolkit lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace kestrin {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Idempotent and thread-safe; runs the registered callbacks once.
  void RequestStop();
  bool StopRequested() const;

  // Sleeps until `milliseconds` have passed or a stop comes; true on a stop.
  // Uses no processor while it sleeps.
  bool WaitFor(std::int64_t milliseconds);

  // Windows: a manual-reset event set on stop, for MsgWaitForMultipleObjects.
  // nullptr on other systems.
  void* NativeHandle() const { return native_; }

  // `callback` runs once, on the thread that requests the stop (at once, on
  // the calling thread, when the stop has already come). It must not add or
  // remove callbacks. RemoveCallback waits for a callback that is running, so
  // after it returns the callback's captures may be destroyed.
  int AddCallback(std::function<void()> callback);
  void RemoveCallback(int id);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  int next_id_ = 1;
  std::map<int, std::function<void()>> callbacks_;
  void* native_ = nullptr;
};

// The signal of the run on the calling thread, or nullptr outside a run.
StopSignal* CurrentStopSignal();
// True when the calling thread's run has been asked to stop.
bool StopRequested();

// Installs a signal as the calling thread's for the lifetime of the object.
class ScopedStopSignal {
 public:
  explicit ScopedStopSignal(StopSignal* signal);
  ~ScopedStopSignal();
  ScopedStopSignal(const ScopedStopSignal&) = delete;
  ScopedStopSignal& operator=(const ScopedStopSignal&) = delete;

 private:
  StopSignal* previous_;
};

// RAII registration of a stop callback on the current thread's signal (if any).
class StopCallback {
 public:
  explicit StopCallback(std::function<void()> callback);
  ~StopCallback();
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  StopSignal* signal_;
  int id_ = 0;
};

}  // namespace kestrin
