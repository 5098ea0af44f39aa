#include "job/paced_wait.h"

#include <cmath>
#include <limits>

#include "host/waits.h"

namespace kestrin {
namespace {

double MillisecondsPerUnit(int unit) {
  switch (unit) {
    case 0: return 1;
    case 1: return 1000;
    case 2: return 60000;
    case 3: return 3600000;
    default: return unit;
  }
}

}  // namespace

std::int64_t PacedWaitDueTime(std::optional<int> interval, std::optional<int> unit) {
  double units;
  double length;
  if (unit.value_or(0) == 0 && !interval.has_value()) {
    units = 18000000;
    length = 18000000;
  } else {
    units = MillisecondsPerUnit(unit.value_or(0));
    length = interval.value_or(0);
  }
  double due = length * units * -10000.0;
  // Only minutes, hours or large custom units leave the 64-bit range; casting
  // such a double would be undefined, so it is clamped.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (due <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  if (due >= kLimit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(due);  // truncates toward zero
}

bool PacedWait(std::optional<int> interval, std::optional<int> unit) {
  std::int64_t due = PacedWaitDueTime(interval, unit);
  // 0 or more would be an absolute time to the timer: one in the past fires
  // at once, and a clamped one lies in the year 30828. Both end the wait now.
  if (due < 0) WaitForDueTime(due);
  return true;
}

}  // namespace kestrin
