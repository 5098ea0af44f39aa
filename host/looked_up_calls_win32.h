// The Windows functions the program looks up at run time, because the oldest
// systems it starts on lack them: one table, each beside its fallback.
// SystemLookedUpCalls() fills it once, putting the fallback where a function
// is missing, so a caller never tests for null; a test fills a table of its
// own with recorders (PowerCalls, DownloadSystemCalls take theirs from it).
#pragma once

#include <windows.h>

namespace kestrin {

struct LookedUpCalls {
  // kernel32, Windows 7. Fallback (all three, when any is missing): no
  // request is made (INVALID_HANDLE_VALUE, FALSE), so PowerHold keeps
  // ES_SYSTEM_REQUIRED with SetThreadExecutionState instead.
  HANDLE(WINAPI* powerCreateRequest)(PREASON_CONTEXT context) = nullptr;
  BOOL(WINAPI* powerSetRequest)(HANDLE request, POWER_REQUEST_TYPE type) = nullptr;
  BOOL(WINAPI* powerClearRequest)(HANDLE request, POWER_REQUEST_TYPE type) = nullptr;

  // user32, Windows 10 (1607).
  // Fallback: the screen DC's LOGPIXELSY, which an aware process gets at the
  // system DPI (Vista to 8.1); 96 without a screen.
  UINT(WINAPI* getDpiForSystem)() = nullptr;
  // Fallback: 0, "unknown", which callers answer with the system DPI.
  UINT(WINAPI* getDpiForWindow)(HWND window) = nullptr;
  // Fallback: AdjustWindowRectEx; without per-window DPIs there is one, the
  // system's, whose frame the plain function already has.
  BOOL(WINAPI* adjustWindowRectExForDpi)(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle,
                                         UINT dpi) = nullptr;
};

// The system's functions, looked up on the first call; the fallbacks where
// they are missing. Any thread.
const LookedUpCalls& SystemLookedUpCalls();

}  // namespace kestrin
