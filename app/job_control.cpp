#include "app/job_control.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/controls.h"
#include "host/stop_signal.h"
#include "job/book_download.h"
#include "text/text.h"

namespace kestrin {

namespace {

// What the thread and the window share: the run's stop and its end. Held by
// both sides, so a thread that outlives its Worker object still has it.
struct RunState {
  StopSignal stop;
  std::mutex mutex;
  std::condition_variable endedChanged;
  bool ended = false;
};

JobControlSettings gSettings;
// Window thread only: counts the closes, so a start that waits for a stopped
// worker can tell that the window closed while it waited.
int gCloses = 0;

}  // namespace

class Worker {
 public:
  explicit Worker(std::shared_ptr<RunState> state) : state_(std::move(state)) {}
  ~Worker() {
    if (!thread_.joinable()) return;
    // An ended routine leaves a thread that is done in an instant; one that
    // still runs (the process is ending) is left to finish on its own.
    if (Ended()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool Ended() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ended;
  }

  std::shared_ptr<RunState> state_;
  std::thread thread_;
};

WorkerThread& WorkerHandle() {
  static WorkerThread handle;
  return handle;
}

WorkerThread StartWorker(std::function<void()> routine, WorkerThread* handleOut) {
  auto state = std::make_shared<RunState>();
  auto worker = std::make_shared<Worker>(state);
  try {
    worker->thread_ = std::thread([state, routine = std::move(routine)] {
      {
        ScopedStopSignal scope(&state->stop);
        if (routine) routine();
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      state->ended = true;
      state->endedChanged.notify_all();
    });
  } catch (const std::system_error&) {
    worker.reset();  // no thread: nothing runs, the caller holds null
  }
  if (handleOut != nullptr) *handleOut = worker;
  return worker;
}

void StopWorker(const WorkerThread& worker) {
  if (worker) worker->state_->stop.RequestStop();
}

bool WorkerEnded(const WorkerThread& worker) { return !worker || worker->Ended(); }

bool WaitForWorker(const WorkerThread& worker, const std::function<void()>& pump, int timeoutMs) {
  if (!worker) return true;
  RunState& state = *worker->state_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (pump) pump();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.ended) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Short slices: the window's events are handled between them.
    state.endedChanged.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)));
    if (state.ended) return true;
  }
}

void SetJobControlSettings(JobControlSettings settings) { gSettings = std::move(settings); }

void OnStartStopClicked() {
  WorkerThread& handle = WorkerHandle();
  if (CompareText(GetControlText(Control::按钮1), "开始下载") == 0) {
    SetControlText(Control::按钮1, "停止下载");
    if (!WorkerEnded(handle)) {
      // The run stopped by the previous click is still ending (within half
      // a second). Starting now would let two runs write the same files.
      const int closes = gCloses;
      WorkerThread stopping = handle;
      while (!WaitForWorker(stopping, gSettings.pump, 100)) {
      }
      // A click or the window's close handled during the wait decides.
      if (gCloses != closes || CompareText(GetControlText(Control::按钮1), "停止下载") != 0) return;
      if (handle != stopping) return;  // a nested click already started a run
    }
    std::function<void()> routine = gSettings.routine;
    if (!routine) routine = [] { RunBookDownload(); };
    StartWorker(std::move(routine), &handle);
  } else {
    SetControlText(Control::按钮1, "开始下载");
    StopWorker(handle);
  }
}

bool EndJobControl(int timeoutMs) {
  ++gCloses;
  WorkerThread& handle = WorkerHandle();
  StopWorker(handle);
  return WaitForWorker(handle, gSettings.pump, timeoutMs);
}

}  // namespace kestrin
