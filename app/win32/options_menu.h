// The options menu of the Win32 window (app/options.h): its items appended
// to the window's system menu (Alt+Space, a right-click on the title bar),
// and the same items as a menu of their own on a right-click on the window's
// background and on Shift+F10 or the menu key when the focus is not in an
// edit box. The edit boxes keep their own context menus.
#pragma once

#include <windows.h>

#include "app/options.h"

namespace kestrin {

class OptionsMenu {
 public:
  // `window` and `options` outlive the menu.
  OptionsMenu(HWND window, WindowOptions* options);
  ~OptionsMenu();
  OptionsMenu(const OptionsMenu&) = delete;
  OptionsMenu& operator=(const OptionsMenu&) = delete;

  // WM_SYSCOMMAND: true when the command was one of the items (done).
  bool OnSysCommand(WPARAM command);
  // WM_CONTEXTMENU: true when the menu was shown (the click was on the
  // client area, or it came from the keys).
  bool OnContextMenu(HWND where, LPARAM point);
  // WM_INITMENUPOPUP: the check marks follow the options; an item that
  // cannot be used now (关注此书 during a run) is grey.
  void OnInitMenuPopup(HMENU menu);

  // The keys that ask for a context menu, before the focused control sees
  // them: true when they were the window's (the focus is not in an edit box).
  static bool IsMenuKey(const MSG& msg, HWND window);

 private:
  void Fill(HMENU menu);
  void Run(int row);

  HWND window_;
  WindowOptions* options_;
  HMENU popup_ = nullptr;
};

}  // namespace kestrin
