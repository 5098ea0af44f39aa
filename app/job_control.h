// The window's run: the start/stop button, one worker thread per run, the
// run's options and its progress on the way to the window.
//
// JobControl is the run object each window owns. Everything in it runs on the
// window's thread (the owner of its ControlSurface), except the worker's own
// routine. A run is never killed from outside: a stop requests the stop of
// the run's StopSignal and returns at once; from then on the job changes no
// control, fetches nothing and writes no file (host/stop_signal.h), and the
// thread ends by itself, well within half a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/controls.h"
#include "job/book_download.h"

namespace kestrin {

// One run's thread and its stop signal.
class Worker;
using WorkerThread = std::shared_ptr<Worker>;

// Starts `routine` on a new thread under a StopSignal of its own. Null when
// no thread could be made (then nothing runs).
WorkerThread StartWorker(std::function<void()> routine);
// Asks the run to stop and returns at once. A null or ended worker: nothing.
void StopWorker(const WorkerThread& worker);
// True when the worker's routine has returned (or there is none).
bool WorkerEnded(const WorkerThread& worker);
// Waits until the worker has ended, calling `pump` (may be empty) between
// short sleeps so the window stays alive while it waits. false when
// `timeoutMs` passed first.
bool WaitForWorker(const WorkerThread& worker, const std::function<void()>& pump, int timeoutMs);

// Where a run stands in episodes, for a display of the whole book (a task-bar
// button's progress).
struct BookProgress {
  enum class Phase {
    kNone,      // no download under way: nothing to show
    kBookPage,  // the book page loads: how many episodes is not known yet
    kEpisodes,  // `done` of `count` episodes are through
    kFailed,    // the last episode failed
  };
  Phase phase = Phase::kBookPage;
  int done = 0;
  int count = 0;
};

// What the run object asks of its window; window thread only. The first three
// are the window's to do; the rest are places for what a window may add to a
// download (keeping the machine awake, the task bar), empty unless it does.
class DownloadDisplay {
 public:
  virtual ~DownloadDisplay() = default;

  // The bar under the status label. `total` <= 0: the size is not known.
  virtual void ShowProgress(std::int64_t received, std::int64_t total) = 0;
  virtual void HideProgress() = 0;
  // Handles the toolkit's pending events; called while a start waits for a
  // stopping run and while the window closes during a run.
  virtual void HandlePendingEvents() = 0;

  // Keeps the machine from sleeping: called when a worker has started. Each
  // HoldAwake is followed by exactly one ReleaseAwake, before the next
  // HoldAwake: when the download is over (its routine has returned, stopped
  // or not) or the window is closing.
  virtual void HoldAwake() {}
  virtual void ReleaseAwake() {}
  // kBookPage right after HoldAwake, then the count and each episode;
  // nothing more after a stop until kNone, right after ReleaseAwake.
  virtual void ShowBookProgress(const BookProgress&) {}
};

// At most one progress report per interval reaches the window (each one is a
// round trip to its thread); the last one of a file always does.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{50};

  // true: this report goes to the window.
  bool Pass(std::int64_t received, std::int64_t total, Clock::time_point now = Clock::now());

 private:
  Clock::time_point last_{};
  bool any_ = false;
};

// Closing the window waits this long for the download to end before the
// process goes (EndProcessIfWorkerOutlived).
inline constexpr int kCloseWaitMs = 1000;

class JobControl {
 public:
  // The worker's work with the run's options; empty: RunBookDownload.
  using Routine = std::function<void(const BookDownloadOptions& options)>;

  // `surface` and `display` outlive the object and anything it posted.
  // `job` is what each run starts from; its progress is the object's.
  JobControl(ControlSurface* surface, DownloadDisplay* display, BookDownloadOptions job = {},
             Routine routine = {});
  JobControl(const JobControl&) = delete;
  JobControl& operator=(const JobControl&) = delete;

  // The click of 按钮1. Reads the caption through the controls: kStartCaption
  // writes kStopCaption and starts a worker; any other caption writes
  // kStartCaption, stops the worker and hides the bar. The caption is written
  // before the thread starts or is stopped. A start waits first for a worker
  // that is still ending, so two runs never write the same files.
  void OnStartStopClicked();

  // A run of another kind (the check of the followed books, the fetch of a
  // book being followed), started as the button's click starts a download:
  // the caption says kStopCaption, progress shows as for a download, and the
  // button and the window's close stop it. `withOptions`: the options menu's
  // settings apply (SetRunOptions). false when a run is under way (nothing
  // starts) or no thread could be made.
  bool StartRun(Routine routine, bool withOptions);

  // Closing the window: stops the run and waits, handling the window's
  // events, until its worker has ended (up to `timeoutMs`). true when no
  // worker is left running.
  bool End(int timeoutMs = kCloseWaitMs);

  // Called on the window's thread after each run's routine has returned,
  // stopped or not (a list that shows what a run changed reads it again).
  void SetOnRunEnd(std::function<void()> ended) { *onRunEnd_ = std::move(ended); }

  // true while the worker of the last start runs.
  bool Running() const { return !WorkerEnded(worker_); }
  // true until the routine of the last start has returned. What a run's end
  // makes possible again (立即检查, 关注此书) asks this: the run-end callback
  // comes when the routine has returned, a moment before its worker's
  // thread is over, which Running() waits for.
  bool RoutineRunning() const { return routineDone_ != nullptr && !routineDone_->load(); }

  // Run at each start, on the window's thread, before the worker gets the
  // run's options: the window's options menu.
  void SetRunOptions(std::function<void(BookDownloadOptions* run)> apply) {
    applyOptions_ = std::move(apply);
  }

 private:
  // false: no thread could be made.
  bool Start(const Routine& routine, bool withOptions);
  void Pump();
  // Tells the window that the download of the last start is over, once.
  void EndOfDownload();

  ControlSurface* const surface_;
  DownloadDisplay* const display_;
  const BookDownloadOptions job_;
  const Routine routine_;
  WorkerThread worker_;  // of the most recent start; null before the first
  // Set by that worker once its routine has returned; null before the first start.
  std::shared_ptr<std::atomic<bool>> routineDone_;
  // True from HoldAwake to its ReleaseAwake; one for each start, so that a
  // stopped download's late word of its end, arriving after the next start,
  // ends nothing. Window thread only.
  std::shared_ptr<bool> underWay_;
  // Counts the closes, so a start that waits for a stopped worker can tell
  // that the window closed while it waited.
  int closes_ = 0;
  std::function<void(BookDownloadOptions* run)> applyOptions_;
  // Shared with the workers, which post it at their end.
  std::shared_ptr<std::function<void()>> onRunEnd_ = std::make_shared<std::function<void()>>();
};

}  // namespace kestrin
