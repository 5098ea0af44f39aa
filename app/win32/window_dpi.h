// MainWindow at the resolution of its screen. The program declares itself
// per-monitor aware (kestrin.manifest), so Windows does not stretch its
// 96-DPI bitmap: the window lays itself out at the DPI it is on, and again
// when it moves to a screen of another scale (WM_DPICHANGED).
//
// The functions that know a window's own DPI came with Windows 10; they are
// looked up at run time (host/looked_up_calls_win32.h), and older systems get
// the system DPI instead.
#pragma once

#include <windows.h>

namespace kestrin {

// The DPI of the system (of the primary screen when the program started).
int SystemDpi();
// The DPI of the screen the window is on; the system DPI where Windows
// cannot tell.
int WindowDpi(HWND window);

// The outer size of a window of this style whose client area is
// clientWidth x clientHeight, at `dpi` (frame and title bar of that DPI).
SIZE OuterSizeForDpi(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, int dpi);

// The default GUI font at `dpi`: its face, its height scaled from 96 DPI.
// At 96 the stock font itself. Free with FreeGuiFont.
HFONT CreateGuiFontForDpi(int dpi);
void FreeGuiFont(HFONT font);

}  // namespace kestrin
