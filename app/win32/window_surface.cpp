#include "app/win32/window_surface.h"

#include <commctrl.h>

#include <string>

#include "app/window_rules.h"
#include "desktop/keep_awake.h"
#include "host/message.h"
#include "host/text_encoding.h"
#include "host/waits.h"

namespace kestrin {
namespace {
// The bar's range: fine enough for a smooth bar, small enough for an int.
constexpr int kProgressSteps = 1000;
}  // namespace

WindowSurface::WindowSurface(HWND window, const HWND (&controls)[kControlCount], HWND progressBar,
                             const DownloadSystemCalls& calls)
    : window_(window),
      ownerThread_(GetCurrentThreadId()),
      progressBar_(progressBar),
      calls_(calls),
      // One wake-up message for any number of queued tasks.
      tasks_([window] { return PostMessageW(window, kTasksWaiting, 0, 0) != 0; }) {
  for (int i = 0; i < kControlCount; ++i) controls_[i] = controls[i];
}

WindowSurface::~WindowSurface() = default;

bool WindowSurface::OnOwnerThread() const { return GetCurrentThreadId() == ownerThread_; }

bool WindowSurface::PostToOwner(std::function<void()> task) { return tasks_.Post(std::move(task)); }

Text WindowSurface::ReadControl(Control control) {
  HWND hwnd = controls_[static_cast<int>(control)];
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  // What the user typed may hold characters that 936 lacks; they read as "?".
  return WideToTextLossy(text);
}

void WindowSurface::WriteControl(Control control, const Text& text) {
  // A label repaints the window's area beneath it itself (see the label's
  // subclass in main_window.cpp), so the old text does not show through.
  SetWindowTextW(controls_[static_cast<int>(control)], TextToWideLossy(text).c_str());
  if (HidesProgress(control)) HideProgress();
}

int WindowSurface::ShowMessageBox(const Text& text, int flags, const Text& title) {
  // On the worker thread and owned by nobody: it blocks the run, not the
  // window, and a stop (the button, or closing the window) dismisses it.
  // The run's closing message: the window hears of it on its own thread,
  // before the message can take the foreground.
  CallOnOwner(this, [this] { AskForAttention(); });
  return ShowNativeMessage(text, flags, title, nullptr);
}

void WindowSurface::ShowProgress(std::int64_t received, std::int64_t total) {
  const bool marquee = total <= 0;
  if (marquee != marquee_) {
    LONG_PTR style = GetWindowLongPtrW(progressBar_, GWL_STYLE);
    SetWindowLongPtrW(progressBar_, GWL_STYLE,
                      marquee ? (style | PBS_MARQUEE) : (style & ~PBS_MARQUEE));
    SendMessageW(progressBar_, PBM_SETMARQUEE, marquee ? TRUE : FALSE, 30);
    marquee_ = marquee;
  }
  if (!marquee) {
    SendMessageW(progressBar_, PBM_SETRANGE32, 0, kProgressSteps);
    std::int64_t step = received >= total ? kProgressSteps : received * kProgressSteps / total;
    SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(step), 0);
  }
  if (!IsWindowVisible(progressBar_)) ShowWindow(progressBar_, SW_SHOWNA);
}

void WindowSurface::HideProgress() {
  if (IsWindowVisible(progressBar_)) ShowWindow(progressBar_, SW_HIDE);
}

void WindowSurface::HandlePendingEvents() { ProcessEvents(); }

void WindowSurface::HoldAwake() {
  if (!awake_) {
    awake_ = std::make_unique<PowerHold>(calls_.power, TextToWideLossy(kKeepAwakeReason));
  }
  // Held() false: the system offers no way; the run goes on regardless.
  if (!awake_->Held()) awake_.reset();
}

void WindowSurface::ReleaseAwake() { awake_.reset(); }

void WindowSurface::SetTaskbarState(TBPFLAG state) {
  if (state == taskbarState_ || calls_.setProgressState == nullptr) return;
  taskbarState_ = state;
  calls_.setProgressState(window_, state);
}

void WindowSurface::ShowBookProgress(const BookProgress& progress) {
  if (progress.phase == BookProgress::Phase::kBookPage || progress.count <= 0) {
    // How many episodes is not known yet, or there are none to count (kNone
    // among them: no download under way).
    SetTaskbarState(progress.phase == BookProgress::Phase::kBookPage ? TBPF_INDETERMINATE
                                                                     : TBPF_NOPROGRESS);
    return;
  }
  SetTaskbarState(progress.phase == BookProgress::Phase::kFailed ? TBPF_ERROR : TBPF_NORMAL);
  if (calls_.setProgressValue != nullptr) {
    calls_.setProgressValue(window_, static_cast<ULONGLONG>(progress.done),
                            static_cast<ULONGLONG>(progress.count));
  }
}

void WindowSurface::AskForAttention() {
  // The message, a window of this program too, may already be in front:
  // then it is seen.
  DWORD foregroundProcess = 0;
  if (HWND foreground = GetForegroundWindow()) {
    GetWindowThreadProcessId(foreground, &foregroundProcess);
  }
  if (foregroundProcess == GetCurrentProcessId() || calls_.flashWindowEx == nullptr) return;
  FLASHWINFO flash = {};
  flash.cbSize = sizeof(flash);
  flash.hwnd = window_;
  // Caption and button, until the window comes to the foreground.
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  calls_.flashWindowEx(&flash);
}

}  // namespace kestrin
