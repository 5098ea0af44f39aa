// The controls of MainWindow as a ControlSurface, and the window's side of a
// run (DownloadDisplay): what the job writes through SetControlText lands in the
// live controls, applied on the window's thread.
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/job_control.h"
#include "app/win32/download_system_calls.h"
#include "host/controls.h"
#include "host/task_queue.h"

namespace kestrin {

class WindowSurface final : public ControlSurface, public DownloadDisplay {
 public:
  // Posted to the window when tasks are waiting; the window answers with RunPostedTasks.
  static constexpr UINT kTasksWaiting = WM_APP + 1;

  // On the window's thread, once the controls exist. `calls`: what a run
  // asks of the system (download_system_calls.h).
  WindowSurface(HWND window, const HWND (&controls)[kControlCount], HWND progressBar,
                const DownloadSystemCalls& calls);
  ~WindowSurface() override;

  bool OnOwnerThread() const override;
  bool PostToOwner(std::function<void()> task) override;
  Text ReadControl(Control control) override;
  void WriteControl(Control control, const Text& text) override;
  int ShowMessageBox(const Text& text, int flags, const Text& title) override;

  // Window thread.
  void RunPostedTasks() { tasks_.RunPending(); }
  // Window thread, as the window goes: queued tasks are dropped, no more are taken.
  void Close() { tasks_.Close(); }

  // DownloadDisplay: the bar under the status label. A total of -1 (size not
  // announced) shows a marquee.
  void ShowProgress(std::int64_t received, std::int64_t total) override;
  void HideProgress() override;
  void HandlePendingEvents() override;
  // From a download's start to its end the system stays awake (a power
  // request, or the thread's execution state); the display may sleep.
  void HoldAwake() override;
  void ReleaseAwake() override;
  // The task-bar button shows the book's progress; none after the download.
  void ShowBookProgress(const BookProgress& progress) override;

 private:
  // A closing message behind other windows flashes the task-bar button
  // until the window is activated.
  void AskForAttention();
  void SetTaskbarState(TBPFLAG state);

  const HWND window_;
  const DWORD ownerThread_;
  HWND controls_[kControlCount];
  const HWND progressBar_;
  bool marquee_ = false;
  const DownloadSystemCalls calls_;
  std::unique_ptr<PowerHold> awake_;  // while a run is under way
  TBPFLAG taskbarState_ = TBPF_NOPROGRESS;
  TaskQueue tasks_;
};

}  // namespace kestrin
