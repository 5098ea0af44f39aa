// The start/stop button: one worker thread per run, ended cooperatively.
//
// Everything here runs on the window's thread (the owner of the installed
// ControlSurface), except the worker's own routine. A run is never killed
// from outside: StopWorker requests the stop of the run's StopSignal and
// returns at once; from then on the job changes no control, fetches nothing
// and writes no file (host/stop_signal.h), and the thread ends by itself,
// well within half a second.
#pragma once

#include <functional>
#include <memory>

namespace kestrin {

// One run's thread and its stop signal. Opaque to the window.
class Worker;
using WorkerThread = std::shared_ptr<Worker>;

// The worker of the most recent start; null before the first. Window thread only.
WorkerThread& WorkerHandle();

// Starts `routine` on a new thread under a StopSignal of its own and returns
// it; `handleOut`, when given, receives it too. Null when no thread could be
// made (then nothing runs).
WorkerThread StartWorker(std::function<void()> routine, WorkerThread* handleOut = nullptr);

// Asks the run to stop and returns at once. A null or ended worker: nothing.
void StopWorker(const WorkerThread& worker);

// True when the worker's routine has returned (or there is none).
bool WorkerEnded(const WorkerThread& worker);

// Waits until the worker has ended, calling `pump` (the toolkit's pending
// events, may be empty) between short sleeps so the window stays alive while
// it waits. false when `timeoutMs` passed first.
bool WaitForWorker(const WorkerThread& worker, const std::function<void()>& pump, int timeoutMs);

// What the button runs. Both are set once by the window before the first click.
struct JobControlSettings {
  // The worker's work; empty: the window's run, RunBookDownload().
  std::function<void()> routine;
  // Handles the window's pending events; called while a start waits for a
  // stopped worker and while the window closes during a run.
  std::function<void()> pump;
};
void SetJobControlSettings(JobControlSettings settings);

// The click of 按钮1. Reads the caption through the controls: "开始下载"
// writes "停止下载" and starts a worker; any other caption writes "开始下载"
// and stops the worker. The caption is written before the thread starts or
// is stopped. A start waits first for a worker that is still ending, so two
// runs never write the same files.
void OnStartStopClicked();

// Closing the window: stops the run and waits, pumping, until its worker has
// ended (up to `timeoutMs`). true when no worker is left running.
bool EndJobControl(int timeoutMs = 1000);

}  // namespace kestrin
