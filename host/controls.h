// The window's controls, reached by their names from any thread.
//
// Whatever shows the controls - the window, kestrin-cli, a test - implements
// ControlSurface and installs it. Its controls belong to one owner thread;
// GetControlText and SetControlText called on another thread (the worker)
// hand the work to that thread and return after it has been applied.
//
// Stop: once the calling thread's run is stopped, SetControlText changes
// nothing. The check is repeated on the owner thread just before the change,
// so a stop requested there (the button's click) always wins over a change
// that was still queued.
#pragma once

#include <functional>

#include "text/text.h"

namespace kestrin {

// The controls of MainWindow by their names in the window's design.
// Their texts when the window opens are the window's (app/window_design.h).
enum class Control {
  按钮1,      // the start/stop button
  编辑框1,    // the book page's address, read by the job
  编辑框2,    // the pause between episodes in seconds, read before each episode
  编辑框3,    // the current episode's audio address, written by the job
  透明标签1,  // fixed caption of 编辑框1
  透明标签2,  // the book's title and episode count, written by the job
  透明标签3,  // each episode's status, written by the job
  透明标签4,  // fixed caption of 编辑框2
  透明标签5,  // fixed caption after 编辑框2, the unit
  透明标签6,  // fixed caption of 编辑框3
};
inline constexpr int kControlCount = 10;

// "按钮1", "编辑框1" ... as Text.
Text ControlName(Control control);

class ControlSurface {
 public:
  virtual ~ControlSurface() = default;

  // Any thread.
  virtual bool OnOwnerThread() const = 0;
  // Any thread: runs `task` on the owner thread soon, in order of posting.
  // false when the owner takes no more tasks (the task is then dropped).
  virtual bool PostToOwner(std::function<void()> task) = 0;

  // Owner thread only.
  virtual Text ReadControl(Control control) = 0;
  virtual void WriteControl(Control control, const Text& text) = 0;

  // Worker thread: shows a message and returns the button pressed (0 OK,
  // 1 Cancel, 2 Abort, 3 Retry, 4 Ignore, 5 Yes, 6 No), -1 when no button
  // was pressed. Must return at once when the calling thread's run is stopped
  // (ShowNativeMessage in host/message.h does both on Windows).
  virtual int ShowMessageBox(const Text& text, int flags, const Text& title) = 0;
};

// Process-wide; nullptr detaches. The owner keeps running posted tasks until
// every worker that may call in has ended.
void InstallControlSurface(ControlSurface* surface);
ControlSurface* InstalledControlSurface();

// The control's current text; empty without a surface or after a stop.
Text GetControlText(Control control);
// Sets the control's text (nothing without a surface or after a stop).
void SetControlText(Control control, const Text& text);

// Runs `apply` on the surface's owner thread and waits until it has run.
// `apply` is skipped when the calling thread's run is stopped before the owner
// reaches it, and the wait ends at the stop. true when `apply` ran. `apply`
// must not touch the stop signal.
bool CallOnOwner(ControlSurface* surface, const std::function<void()>& apply);

}  // namespace kestrin
