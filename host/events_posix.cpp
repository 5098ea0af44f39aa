#include "host/events.h"

#include "host/stop_signal.h"

namespace kestrin {

void ProcessEvents() {}

bool BusyDelay(int milliseconds) {
  if (StopRequested()) return false;
  if (milliseconds <= 0) return true;
  // "More than" the given time: one millisecond on top.
  return SleepUnlessStopped(static_cast<std::int64_t>(milliseconds) + 1);
}

}  // namespace kestrin
