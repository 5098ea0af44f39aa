// MainWindow in Win32: the program's one window, its controls laid out from
// the design table, and the message loop that runs until the window is closed.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "app/following.h"
#include "app/job_control.h"
#include "app/options.h"
#include "app/win32/download_system_calls.h"
#include "app/win32/following_dialog.h"
#include "app/win32/options_menu.h"
#include "app/win32/window_surface.h"
#include "host/controls.h"
#include "job/book_download.h"

namespace kestrin {

class MainWindow final : public OptionsWindow {
 public:
  // Each run of the button starts from `job`.
  // `calls`: what a run asks of the system (download_system_calls.h).
  // `setup`: where the options menu keeps its settings (the user's file).
  MainWindow(const BookDownloadOptions& job, const DownloadSystemCalls& calls,
             OptionsSetup setup = {})
      : job_(job), calls_(calls), options_(std::move(setup)) {}
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window and its controls, runs OnMainWindowCreated, shows it.
  // false when the window could not be made.
  bool Create(HINSTANCE instance);

  HWND Handle() const { return hwnd_; }
  // The downloads of the button (the run object), once the controls exist.
  const JobControl* Downloads() const { return jobControl_.get(); }
  // The list of followed books while it is open, else nullptr.
  FollowingDialog* Following() const {
    return followingDialog_ && followingDialog_->Handle() ? followingDialog_.get() : nullptr;
  }

  // OptionsWindow: what the options menu's commands need.
  void ShowInformation(const Text& title, const Text& text) override;
  void ShowFollowing() override;
  JobControl& Runs() override { return *jobControl_; }
  bool InFront() const override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls(HINSTANCE instance);
  // After a change of DPI: every control to its scaled box, in the font of
  // the new DPI, and all of it painted afresh.
  void LayOutForDpi(int dpi);

  const BookDownloadOptions job_;
  const DownloadSystemCalls calls_;
  HWND hwnd_ = nullptr;
  HWND controls_[kControlCount] = {};
  HWND progressBar_ = nullptr;
  std::unique_ptr<WindowSurface> surface_;  // once the controls exist
  std::unique_ptr<JobControl> jobControl_;
  WindowOptions options_;
  std::unique_ptr<OptionsMenu> optionsMenu_;
  std::unique_ptr<FollowingList> following_;  // with the run object
  // Made at its first use: a window whose items are never used has no more
  // windows than the designed one.
  std::unique_ptr<FollowingDialog> followingDialog_;
  bool closing_ = false;
  int dpi_ = 96;          // the DPI the controls are laid out for
  HFONT font_ = nullptr;  // the controls' font at that DPI (window_dpi.h)
};

// The whole life of the window: host services, MainWindow, the message loop.
// `ready` runs once the window is shown; `calls` are what a run asks of the
// system (kestrin.exe: the system's own). Returns the process's exit code.
int RunMainWindow(const BookDownloadOptions& job,
                  const std::function<void(MainWindow&)>& ready = {},
                  const DownloadSystemCalls& calls = SystemDownloadCalls(),
                  const OptionsSetup& setup = {});

}  // namespace kestrin
