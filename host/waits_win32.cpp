#include <windows.h>

#include <algorithm>

#include "host/stop_signal.h"
#include "host/waits.h"

namespace kestrin {
namespace {

// Keys, mouse moves, mouse buttons, posted messages, timer messages, paint
// requests, sent messages and hot keys: what wakes the timer wait.
constexpr DWORD kTimerWakeMask = 0xFF;

enum class Woken { kObject, kStopped, kMessages, kTimeout, kFailed };

// The one wait of this file: sleeps until `object` (may be null) is
// signalled, the run's stop event is, a message of `wakeMask` arrives (then
// handled) or `milliseconds` pass (INFINITE: never).
Woken WaitHandlingMessages(HANDLE object, DWORD milliseconds, DWORD wakeMask, DWORD flags) {
  StopSignal* signal = CurrentStopSignal();
  HANDLE handles[2];
  DWORD count = 0;
  if (object != nullptr) handles[count++] = object;
  HANDLE stop = signal != nullptr ? static_cast<HANDLE>(signal->NativeHandle()) : nullptr;
  if (stop != nullptr) handles[count++] = stop;
  DWORD r =
      MsgWaitForMultipleObjectsEx(count, count ? handles : nullptr, milliseconds, wakeMask, flags);
  if (r == WAIT_FAILED) return Woken::kFailed;
  if (r == WAIT_TIMEOUT) return Woken::kTimeout;
  if (r == WAIT_OBJECT_0 + count) {
    ProcessEvents();
    return Woken::kMessages;
  }
  if (object != nullptr && r == WAIT_OBJECT_0) return Woken::kObject;
  return Woken::kStopped;
}

// Without a timer: the same wait in pieces through BusyDelay.
void WaitWithoutTimer(std::uint64_t milliseconds) {
  while (milliseconds > 0) {
    std::uint64_t piece = std::min<std::uint64_t>(milliseconds, 24u * 3600 * 1000);
    if (!BusyDelay(static_cast<int>(piece))) return;
    milliseconds -= piece;
  }
}

}  // namespace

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
    Woken woken = WaitHandlingMessages(nullptr, left, QS_ALLINPUT, flags);
    if (woken == Woken::kStopped) return false;
    if (woken == Woken::kMessages) {
      flags = 0;
    } else if (woken == Woken::kFailed) {
      Sleep(left < 20 ? left : 20);  // never spin, even when the wait itself fails
    }
    if (signal != nullptr && signal->StopRequested()) return false;
  }
}

void WaitForDueTime(std::int64_t dueTime) {
  // 0 or more would be an absolute time to the timer: one in the past fires
  // at once, and a clamped one lies in the year 30828. Both end the wait now.
  if (dueTime >= 0) return;
  std::uint64_t units = static_cast<std::uint64_t>(-(dueTime + 1)) + 1;
  std::uint64_t milliseconds = (units + 9999) / 10000;

  HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  if (timer == nullptr) {
    WaitWithoutTimer(milliseconds);
    return;
  }
  LARGE_INTEGER due;
  due.QuadPart = dueTime;
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    CloseHandle(timer);
    WaitWithoutTimer(milliseconds);
    return;
  }
  for (;;) {
    Woken woken = WaitHandlingMessages(timer, INFINITE, kTimerWakeMask, 0);
    if (woken == Woken::kMessages) continue;
    if (woken == Woken::kFailed) {
      // The message wait itself failed: finish on the timer and the stop
      // alone (no messages, but no spinning and no endless wait either).
      StopSignal* signal = CurrentStopSignal();
      HANDLE handles[2] = {
          timer, signal != nullptr ? static_cast<HANDLE>(signal->NativeHandle()) : nullptr};
      WaitForMultipleObjects(
          handles[1] != nullptr ? 2 : 1, handles, FALSE,
          static_cast<DWORD>(std::min<std::uint64_t>(milliseconds, 0xFFFFFFFEu)));
    }
    break;  // the timer fired, or the run was stopped
  }
  CloseHandle(timer);
}

}  // namespace kestrin
