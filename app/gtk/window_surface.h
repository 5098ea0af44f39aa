// The controls of MainWindow as a ControlSurface, and the window's side of a
// run (DownloadDisplay): what the job writes through SetControlText lands in the
// live widgets, applied on the GTK main thread.
//
// Texts are code page 936 inside the program; they are turned into UTF-8 here,
// where they meet the toolkit, and back. Only the GTK main thread touches the
// widgets: the worker's calls are posted to the main loop (PostToOwner) and
// wait there until they have been applied (host/controls.h).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/job_control.h"
#include "host/controls.h"
#include "host/task_queue.h"

namespace kestrin {

struct MessageBoxState;

class WindowSurface final : public ControlSurface, public DownloadDisplay {
 public:
  // On the main thread, before the widgets exist.
  WindowSurface();
  ~WindowSurface() override;
  WindowSurface(const WindowSurface&) = delete;
  WindowSurface& operator=(const WindowSurface&) = delete;

  // Main thread, once the widgets exist: `inner` holds each control's text
  // and focus; labels are drawn here.
  void Attach(GtkWidget* window, GtkWidget* const (&inner)[kControlCount], GtkWidget* progressBar);
  // Main thread, as the window goes: queued tasks are dropped, no more are taken.
  void Close();

  // The closing message while it is open, else nullptr.
  GtkWidget* OpenMessage() const { return message_; }

  // ControlSurface.
  bool OnOwnerThread() const override;
  bool PostToOwner(std::function<void()> task) override;
  Text ReadControl(Control control) override;
  void WriteControl(Control control, const Text& text) override;
  int ShowMessageBox(const Text& text, int flags, const Text& title) override;

  // DownloadDisplay. A total of -1 (size not announced) pulses the bar.
  void ShowProgress(std::int64_t received, std::int64_t total) override;
  void HideProgress() override;
  void HandlePendingEvents() override;
  // The machine stays awake from a run's start to its end (the session's
  // inhibit of suspend, through the window's GtkApplication); the display
  // may sleep.
  void HoldAwake() override;
  void ReleaseAwake() override;

 private:
  // The closing message of a window that is not active asks for attention
  // (the urgency hint) until the window gets the focus.
  void AskForAttention();
  struct Label {
    Text text;          // as the job wrote it
    std::string shown;  // UTF-8, line breaks left out: a label is one line
    bool centred = false;
  };

  static int Index(Control control) { return static_cast<int>(control); }
  void OpenMessageBox(const std::shared_ptr<MessageBoxState>& box, const Text& text,
                      const Text& title);
  void DismissMessageBox(const std::shared_ptr<MessageBoxState>& box);

  static gboolean OnDrawLabel(GtkWidget* widget, cairo_t* cr, gpointer label);
  static gboolean OnTasksReady(GSource* source, GSourceFunc, gpointer self);
  static void OnMessageResponse(GtkDialog* dialog, gint, gpointer box);
  static gboolean OnFocusIn(GtkWidget* widget, GdkEvent*, gpointer);

  const std::thread::id owner_;
  GtkWidget* window_ = nullptr;
  GtkWidget* inner_[kControlCount] = {};
  GtkWidget* progress_ = nullptr;
  GtkWidget* message_ = nullptr;
  Label labels_[kControlCount];
  guint inhibit_ = 0;  // the session's cookie while a run holds it; 0: none

  // Runs the queue on the main loop when its ready time is set, which any
  // thread may do (the queue's wake).
  GSource* tasksSource_ = nullptr;
  TaskQueue tasks_;
};

// 936 to UTF-8 for the toolkit, and back; what one side cannot spell
// becomes "?".
std::string ToUtf8(const Text& text);
Text FromUtf8(const char* utf8);

}  // namespace kestrin
