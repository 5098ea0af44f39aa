// The list of followed books on Win32 (app/following.h): a report-style list
// view, one row a book, and the buttons 立即检查, 取消关注 and 打开文件夹. A
// window of its own, owned by the main window and not modal, so that
// 停止下载 stays in reach while 立即检查 runs in the main window's worker.
// It lays itself out at the DPI of its screen as the main window does
// (window_dpi.h), and again on a move to a screen of another scale.
// Esc stops a check the list started, else closes the list; the close box
// closes it; the main window's close takes it along.
#pragma once

#include <windows.h>

#include <vector>

#include "app/following.h"

namespace kestrin {

class FollowingDialog {
 public:
  static constexpr wchar_t kClassName[] = L"KestrinFollowingWindow";

  // `owner`, `list` and `runs` (the main window's run object) outlive the dialog.
  FollowingDialog(HWND owner, FollowingList* list, JobControl* runs);
  ~FollowingDialog();
  FollowingDialog(const FollowingDialog&) = delete;
  FollowingDialog& operator=(const FollowingDialog&) = delete;

  // Reads the list and opens the dialog, or brings it to the front.
  void Present();
  HWND Handle() const { return hwnd_; }

  // The keys of the dialog's window, before it sees them (the message
  // loop): Esc, and Tab between the list and the buttons. true when the
  // message was taken.
  bool HandleKeys(MSG* msg);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool Create();
  void CreateControls();
  // Every control to its box at `dpi` (the list shorter while a problem
  // shows), in the font of that DPI.
  void LayOut(int dpi);
  // The list and the lines under it, as many lines as show.
  void PlaceLines();
  void FitLastColumn();
  void Fill();
  void UpdateButtons();
  int Selected() const;
  void Press(FollowingButton button);
  // The hour as typed in its field, kept (Enter, or the field left).
  void KeepTime();

  const HWND owner_;
  FollowingList* const list_;
  JobControl* const runs_;
  HWND hwnd_ = nullptr;
  HWND view_ = nullptr;
  HWND problem_ = nullptr;
  HWND schedule_ = nullptr;
  HWND timeCaption_ = nullptr;
  HWND time_ = nullptr;
  HWND buttons_[kFollowingButtonCount] = {};
  std::vector<Text> shown_;  // the rows' addresses, in the view's order
  bool problemShown_ = false;
  bool scheduleShown_ = false;
  int dpi_ = 96;
  HFONT font_ = nullptr;
};

}  // namespace kestrin
