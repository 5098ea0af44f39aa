#include "job/paced_wait.h"

#include "host/events.h"

namespace kestrin::paced_wait_detail {

void WaitForDueTime(std::int64_t dueTime) {
  // 100-ns units to whole milliseconds, rounded up so the wait is never short.
  std::uint64_t units = static_cast<std::uint64_t>(-(dueTime + 1)) + 1;
  std::int64_t milliseconds = static_cast<std::int64_t>((units + 9999) / 10000);
  // Threads have no message queue here: a plain sleep that a stop ends.
  SleepUnlessStopped(milliseconds);
}

}  // namespace kestrin::paced_wait_detail
