#include "host/stop_signal.h"
#include "host/waits.h"

namespace kestrin {

void ProcessEvents() {}

bool BusyDelay(int milliseconds) {
  if (StopRequested()) return false;
  if (milliseconds <= 0) return true;
  // "More than" the given time: one millisecond on top.
  return SleepUnlessStopped(static_cast<std::int64_t>(milliseconds) + 1);
}

void WaitForDueTime(std::int64_t dueTime) {
  if (dueTime >= 0) return;
  // 100-ns units to whole milliseconds, rounded up so the wait is never short.
  std::uint64_t units = static_cast<std::uint64_t>(-(dueTime + 1)) + 1;
  std::int64_t milliseconds = static_cast<std::int64_t>((units + 9999) / 10000);
  // Threads have no message queue here: a plain sleep that a stop ends.
  SleepUnlessStopped(milliseconds);
}

}  // namespace kestrin
