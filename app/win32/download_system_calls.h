// What the window asks of the system around a run, besides its controls:
// the machine kept awake, the task-bar button's progress, and the button
// flashing when a run ends behind other windows. Written as a table of the
// calls so that kestrin.exe passes the system's and the test variant its
// own, which record them (wine's task bar shows none of it).
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include "desktop/power_request_win32.h"

namespace kestrin {

struct DownloadSystemCalls {
  PowerCalls power;
  BOOL(WINAPI* flashWindowEx)(PFLASHWINFO info) = nullptr;
  // The window's task-bar button (ITaskbarList3); a failure changes nothing.
  HRESULT (*setProgressState)(HWND window, TBPFLAG state) = nullptr;
  HRESULT (*setProgressValue)(HWND window, ULONGLONG done, ULONGLONG total) = nullptr;
};

// The system's calls. The task bar's are the window thread's only.
DownloadSystemCalls SystemDownloadCalls();

}  // namespace kestrin
