// The controls of MainWindow as a ControlSurface, and the window's side of a
// run (RunDisplay): what the job writes through SetControlText lands in the
// live controls, applied on the window's thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "app/job_control.h"
#include "host/controls.h"
#include "host/task_queue.h"

namespace kestrin {

class WindowSurface final : public ControlSurface, public RunDisplay {
 public:
  // Posted to the window when tasks are waiting; the window answers with RunPostedTasks.
  static constexpr UINT kTasksWaiting = WM_APP + 1;

  // On the window's thread, once the controls exist.
  WindowSurface(HWND window, const HWND (&controls)[kControlCount], HWND progressBar);

  bool OnOwnerThread() const override;
  bool PostToOwner(std::function<void()> task) override;
  Text ReadControl(Control control) override;
  void WriteControl(Control control, const Text& text) override;
  int ShowMessageBox(const Text& text, int flags, const Text& title) override;

  // Window thread.
  void RunPostedTasks() { tasks_.RunPending(); }
  // Window thread, as the window goes: queued tasks are dropped, no more are taken.
  void Close() { tasks_.Close(); }

  // RunDisplay: the bar under the status label. A total of -1 (size not
  // announced) shows a marquee.
  void ShowProgress(std::int64_t received, std::int64_t total) override;
  void HideProgress() override;
  void HandlePendingEvents() override;

 private:
  const HWND window_;
  const DWORD ownerThread_;
  HWND controls_[kControlCount];
  const HWND progressBar_;
  bool marquee_ = false;
  TaskQueue tasks_;
};

}  // namespace kestrin
