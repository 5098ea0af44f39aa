// MainWindow in GTK 3, and the control surface through which the job reaches it.
//
// Texts are code page 936 inside the program; they are turned into UTF-8 here,
// where they meet the toolkit, and back. Only the GTK main thread touches the
// widgets: the worker's calls are posted to the main loop (PostToOwner) and
// wait there until they have been applied (host/controls.h).
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/controls.h"
#include "job/book_download.h"

namespace kestrin {

struct WindowOptions {
  // The run started by the button; downloadsFolder and progress are the window's.
  BookDownloadOptions job;
};

struct MessageBoxState;

class MainWindow : public ControlSurface {
 public:
  explicit MainWindow(WindowOptions options);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window and its controls, runs OnMainWindowCreated, shows it.
  void Create();

  // The widget that is the control on screen (for an edit box with a frame
  // of its own, the frame), and the one that holds its text and focus.
  GtkWidget* OuterWidget(Control control) const { return outer_[Index(control)]; }
  GtkWidget* InnerWidget(Control control) const { return inner_[Index(control)]; }
  GtkWidget* Toplevel() const { return window_; }
  GtkWidget* Client() const { return fixed_; }
  GtkWidget* Progress() const { return progress_; }
  // The closing message while it is open, else nullptr.
  GtkWidget* OpenMessage() const { return message_; }
  // The resolution the design is laid out at (96: the design's own pixels).
  int Dpi() const { return dpi_; }
  // After the main loop: false when a worker outlived the close.
  bool WorkerLeftRunning() const { return workerLeft_; }

  // The window's job run (the routine of the button's worker).
  void RunJob();

  // ControlSurface.
  bool OnOwnerThread() const override;
  bool PostToOwner(std::function<void()> task) override;
  Text ReadControl(Control control) override;
  void WriteControl(Control control, const Text& text) override;
  int ShowMessageBox(const Text& text, int flags, const Text& title) override;

  // Main thread, after the main loop: no more posted tasks are taken.
  void CloseTasks();

 private:
  struct Label {
    Text text;          // as the job wrote it
    std::string shown;  // UTF-8, line breaks left out: a label is one line
    bool centred = false;
  };

  static int Index(Control control) { return static_cast<int>(control); }
  GtkWidget* MakeControl(Control control);
  // The design at the screen's text resolution: every box, the bar, the client area.
  static int ScreenDpi();
  void LayOut();
  static void OnResolutionChanged(GdkScreen*, GParamSpec*, gpointer self);
  void RunPostedTasks();
  void ShowDownloadProgress(std::int64_t received, std::int64_t total);
  void HideDownloadProgress();
  void OpenMessageBox(const std::shared_ptr<MessageBoxState>& box, const Text& text,
                      const Text& title);
  void DismissMessageBox(const std::shared_ptr<MessageBoxState>& box);

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean OnPauseKeyPress(GtkWidget*, GdkEventKey* event, gpointer);
  static void OnButtonClicked(GtkButton*, gpointer self);
  static gboolean OnDrawLabel(GtkWidget* widget, cairo_t* cr, gpointer label);
  static gboolean OnPostedTasks(gpointer self);
  static void OnMessageResponse(GtkDialog* dialog, gint, gpointer box);

  WindowOptions options_;
  const std::thread::id owner_;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* message_ = nullptr;
  GtkWidget* outer_[kControlCount] = {};
  GtkWidget* inner_[kControlCount] = {};
  Label labels_[kControlCount];
  int dpi_ = 96;
  gulong resolutionHandler_ = 0;
  bool closing_ = false;
  bool inClick_ = false;
  bool workerLeft_ = false;

  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;
  guint tasksSource_ = 0;  // the idle source that runs tasks_, 0 when none is due
  bool tasksClosed_ = false;
};

// The program: host services, GTK, the window, its main loop. `ready` runs
// on the main thread once the window is shown (the test variant's hook).
int RunKestrinWindow(int* argc, char*** argv, WindowOptions options,
                     const std::function<void(MainWindow*)>& ready = {});

// 936 to UTF-8 for the toolkit, and back; what one side cannot spell
// becomes "?".
std::string ToUtf8(const Text& text);
Text FromUtf8(const char* utf8);

}  // namespace kestrin
