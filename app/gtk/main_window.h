// MainWindow in GTK 3: the program's one window, its controls laid out from
// the design table, and the main loop that runs until the window is closed.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "app/following.h"
#include "app/gtk/following_dialog.h"
#include "app/gtk/options_menu.h"
#include "app/gtk/window_surface.h"
#include "app/job_control.h"
#include "host/controls.h"
#include "job/book_download.h"
#include "kestrin_build.h"

namespace kestrin {

class MainWindow final : public OptionsWindow {
 public:
  // Each run of the button starts from `job`, with the options of `setup`.
  explicit MainWindow(const BookDownloadOptions& job, OptionsSetup setup = {});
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
  WindowSurface& Surface() { return surface_; }
  const JobControl& Downloads() const { return jobControl_; }
  OptionsMenu* Options() const { return optionsMenu_.get(); }
  // The list of followed books once it has been opened, else nullptr.
  FollowingDialog* Following() const { return followingDialog_.get(); }
  // The resolution the design is laid out at (96: the design's own pixels).
  int Dpi() const { return dpi_; }

  // OptionsWindow: what the options menu's commands need.
  void ShowInformation(const Text& title, const Text& text) override;
  // A GtkAboutDialog: name, version, comments, the MIT licence, icon, website.
  void ShowAbout() override;
  void ShowFollowing() override;
  JobControl& Runs() override { return jobControl_; }
  bool InFront() const override;

 private:
  static int Index(Control control) { return static_cast<int>(control); }
  GtkWidget* MakeControl(Control control);
  // The design at the screen's text resolution: every box, the bar, the client area.
  static int ScreenDpi();
  void LayOut();
  static void OnResolutionChanged(GdkScreen*, GParamSpec*, gpointer self);

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean OnPauseKeyPress(GtkWidget*, GdkEventKey* event, gpointer);
  static void OnButtonClicked(GtkButton*, gpointer self);

  WindowSurface surface_;
  JobControl jobControl_;
  WindowOptions options_;
  FollowingList following_;
  std::unique_ptr<OptionsMenu> optionsMenu_;
  std::unique_ptr<FollowingDialog> followingDialog_;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* outer_[kControlCount] = {};
  GtkWidget* inner_[kControlCount] = {};
  int dpi_ = 96;
  gulong resolutionHandler_ = 0;
  bool closing_ = false;
  bool inClick_ = false;
};

// The application's id on the session bus and the window's class: the name
// of the desktop entry and the AppStream id (kestrin_build.h).
inline constexpr char kApplicationId[] = KESTRIN_APPLICATION_ID;

// The whole life of the window: host services, GTK's application, MainWindow,
// the main loop. `ready` runs on the main thread once the window is shown (the test
// variant's channel). Returns the process's exit code.
// `setup`: where the options menu keeps its settings (the user's file).
int RunMainWindow(const BookDownloadOptions& job,
                  const std::function<void(MainWindow&)>& ready = {},
                  const OptionsSetup& setup = {});

}  // namespace kestrin
