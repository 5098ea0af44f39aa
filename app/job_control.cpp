#include "app/job_control.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/window_design.h"
#include "host/controls.h"
#include "host/stop_signal.h"
#include "job/book_download.h"
#include "text/text.h"

namespace kestrin {

namespace {

// What the thread and the window share: the run's stop and its end. Held by
// both sides, so a thread that outlives its Worker object still has it.
struct WorkerState {
  StopSignal stop;
  std::mutex mutex;
  std::condition_variable endedChanged;
  bool ended = false;
};

// The download is over: what the window held for it goes.
void TellOver(DownloadDisplay* display) {
  display->ReleaseAwake();
  display->ShowBookProgress(BookProgress{BookProgress::Phase::kNone});
}

}  // namespace

class Worker {
 public:
  explicit Worker(std::shared_ptr<WorkerState> state) : state_(std::move(state)) {}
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

  std::shared_ptr<WorkerState> state_;
  std::thread thread_;
};

WorkerThread StartWorker(std::function<void()> routine) {
  auto state = std::make_shared<WorkerState>();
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
  return worker;
}

void StopWorker(const WorkerThread& worker) {
  if (worker) worker->state_->stop.RequestStop();
}

bool WorkerEnded(const WorkerThread& worker) { return !worker || worker->Ended(); }

bool WaitForWorker(const WorkerThread& worker, const std::function<void()>& pump, int timeoutMs) {
  if (!worker) return true;
  WorkerState& state = *worker->state_;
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

bool ProgressThrottle::Pass(std::int64_t received, std::int64_t total, Clock::time_point now) {
  const bool finished = total > 0 && received >= total;
  if (any_ && !finished && now - last_ < kInterval) return false;
  any_ = true;
  last_ = now;
  return true;
}

JobControl::JobControl(ControlSurface* surface, DownloadDisplay* display, BookDownloadOptions job,
                       Routine routine)
    : surface_(surface),
      display_(display),
      job_(std::move(job)),
      routine_(routine ? std::move(routine) : Routine([](const BookDownloadOptions& options) {
        RunBookDownload(options);
      })) {}

void JobControl::Pump() { display_->HandlePendingEvents(); }

void JobControl::OnStartStopClicked() {
  if (CompareText(GetControlText(Control::按钮1), kStartCaption) == 0) {
    SetControlText(Control::按钮1, kStopCaption);
    if (!WorkerEnded(worker_)) {
      // The run stopped by the previous click is still ending (within half
      // a second). Starting now would let two runs write the same files.
      const int closes = closes_;
      WorkerThread stopping = worker_;
      while (!WaitForWorker(stopping, [this] { Pump(); }, 100)) {
      }
      // A click or the window's close handled during the wait decides.
      if (closes_ != closes || CompareText(GetControlText(Control::按钮1), kStopCaption) != 0)
        return;
      if (worker_ != stopping) return;  // a nested click already started a run
    }
    Start(routine_, true);
  } else {
    SetControlText(Control::按钮1, kStartCaption);
    StopWorker(worker_);
    // The file under way is abandoned, so is its bar.
    display_->HideProgress();
  }
}

bool JobControl::StartRun(Routine routine, bool withOptions) {
  // A run whose routine has returned is over but for its thread's last
  // steps (two posts, which need nothing of this thread): those are waited
  // for, a run under way is not.
  if (RoutineRunning() || !WaitForWorker(worker_, {}, kCloseWaitMs)) return false;
  SetControlText(Control::按钮1, kStopCaption);
  if (Start(routine, withOptions)) return true;
  SetControlText(Control::按钮1, kStartCaption);
  return false;
}

bool JobControl::Start(const Routine& routine, bool withOptions) {
  BookDownloadOptions options = job_;
  // The downloads folder is left to the job, which chooses it afresh each
  // run: the folder beside the program may have become unwritable since.
  options.progress = [surface = surface_, display = display_, throttle = ProgressThrottle()](
                         std::int64_t received, std::int64_t total) mutable {
    if (!throttle.Pass(received, total)) return;
    // Through the seam: after the run's stop nothing more is shown.
    CallOnOwner(surface, [&] { display->ShowProgress(received, total); });
  };
  // After the bar's progress: an option's own work after the book (the book
  // file) shows on the same bar.
  if (withOptions && applyOptions_) applyOptions_(&options);
  options.onEpisodes = [surface = surface_, display = display_](int done, int count,
                                                                bool lastFailed) {
    const BookProgress progress{
        lastFailed ? BookProgress::Phase::kFailed : BookProgress::Phase::kEpisodes, done, count};
    CallOnOwner(surface, [&] { display->ShowBookProgress(progress); });
  };
  // The stopped run this start waited for has ended: its end comes first.
  EndOfDownload();
  auto underWay = std::make_shared<bool>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  worker_ = StartWorker([surface = surface_, display = display_, routine,
                         options = std::move(options), underWay, done, ended = onRunEnd_] {
    routine(options);
    CallOnOwner(surface, [&] { display->HideProgress(); });
    done->store(true);
    // Posted, not called: a stopped run is told it ended too. Unless a
    // later start or the window's close has told it already.
    surface->PostToOwner([display, underWay] {
      if (!*underWay) return;
      *underWay = false;
      TellOver(display);
    });
    surface->PostToOwner([ended] {
      if (*ended) (*ended)();
    });
  });
  if (!worker_) return false;
  routineDone_ = std::move(done);
  *underWay = true;
  underWay_ = std::move(underWay);
  display_->HoldAwake();
  display_->ShowBookProgress(BookProgress{BookProgress::Phase::kBookPage});
  return true;
}

void JobControl::EndOfDownload() {
  if (!underWay_ || !*underWay_) return;
  *underWay_ = false;
  TellOver(display_);
}

bool JobControl::End(int timeoutMs) {
  ++closes_;
  StopWorker(worker_);
  const bool ended = WaitForWorker(worker_, [this] { Pump(); }, timeoutMs);
  // The window goes: whatever it holds for the run goes with it, even when
  // the worker outlives it.
  EndOfDownload();
  return ended;
}

}  // namespace kestrin
