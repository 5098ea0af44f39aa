// Time taken, for the tests of waits (never a goal in itself: see bench/).
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrin {

using Clock = std::chrono::steady_clock;

inline std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace kestrin
