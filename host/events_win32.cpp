#include "host/events.h"

#include <windows.h>

#include "host/stop_signal.h"

namespace kestrin {

void ProcessEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (msg.message == WM_QUIT) return;  // left queued for the thread's own loop
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool BusyDelay(int milliseconds) {
  if (StopRequested()) return false;
  if (milliseconds <= 0) return true;
  StopSignal* signal = CurrentStopSignal();
  HANDLE stop = signal != nullptr ? static_cast<HANDLE>(signal->NativeHandle()) : nullptr;
  DWORD count = stop != nullptr ? 1 : 0;
  const ULONGLONG start = GetTickCount64();
  const ULONGLONG length = static_cast<ULONGLONG>(milliseconds);
  // MWMO_INPUTAVAILABLE on the first wait only: it also wakes for messages
  // queued before the call, but a quit message that ProcessEvents leaves
  // queued would wake every later wait at once and turn the delay into a spin.
  DWORD flags = MWMO_INPUTAVAILABLE;
  for (;;) {
    ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed > length) return true;
    DWORD left = static_cast<DWORD>(length - elapsed + 1);
    // Sleeps until a message, the stop or the time.
    DWORD r = MsgWaitForMultipleObjectsEx(count, count ? &stop : nullptr, left, QS_ALLINPUT, flags);
    if (count == 1 && r == WAIT_OBJECT_0) return false;
    if (r == WAIT_OBJECT_0 + count) {
      ProcessEvents();
      flags = 0;
    } else if (r == WAIT_FAILED) {
      Sleep(left < 20 ? left : 20);  // never spin, even when the wait itself fails
    }
    if (signal != nullptr && signal->StopRequested()) return false;
  }
}

}  // namespace kestrin
