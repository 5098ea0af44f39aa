#include "job/paced_wait.h"

#include <windows.h>

#include <algorithm>

#include "host/events.h"
#include "host/stop_signal.h"

namespace kestrin::paced_wait_detail {
namespace {

// Keys, mouse moves, mouse buttons, posted messages, timer messages, paint
// requests, sent messages and hot keys.
constexpr DWORD kWakeMask = 0xFF;

// Without a timer: the same wait in pieces through BusyDelay, which sleeps,
// handles messages and ends at the stop.
void WaitWithoutTimer(std::uint64_t milliseconds) {
  while (milliseconds > 0) {
    std::uint64_t piece = std::min<std::uint64_t>(milliseconds, 24u * 3600 * 1000);
    if (!BusyDelay(static_cast<int>(piece))) return;
    milliseconds -= piece;
  }
}

}  // namespace

void WaitForDueTime(std::int64_t dueTime) {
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
  // The run's stop event as a second handle: a stop ends the wait at once.
  StopSignal* signal = CurrentStopSignal();
  HANDLE handles[2] = {timer, signal != nullptr ? static_cast<HANDLE>(signal->NativeHandle()) : nullptr};
  DWORD count = handles[1] != nullptr ? 2 : 1;
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, kWakeMask);
    if (r == WAIT_OBJECT_0) break;                    // the timer fired
    if (count == 2 && r == WAIT_OBJECT_0 + 1) break;  // the run was stopped
    if (r == WAIT_OBJECT_0 + count) {
      ProcessEvents();
      continue;
    }
    // The message wait itself failed: finish on the timer and the stop alone
    // (no messages, but no spinning and no endless wait either).
    WaitForMultipleObjects(count, handles, FALSE,
                           static_cast<DWORD>(std::min<std::uint64_t>(milliseconds, 0xFFFFFFFEu)));
    break;
  }
  CloseHandle(timer);
}

}  // namespace kestrin::paced_wait_detail
