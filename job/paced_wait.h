// PacedWait: the pause between episodes, on a one-shot timer, handling the
// thread's messages while it sleeps and ending at once when the run is stopped.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrin {

// Waits `interval` units of `unit` (0 ms, 1 s, 2 min, 3 h, any other value:
// that many ms). A `unit` of 0 with no `interval` waits 18000000 × 18000000
// ms. An interval of 0 or less returns at once. Always true.
bool PacedWait(std::optional<int> interval = std::nullopt, std::optional<int> unit = std::nullopt);

// The due time PacedWait sets its timer to: 100-ns units, negative for a time
// relative to now (0 or more: no wait). Worked out in double precision and
// truncated toward zero; a product outside the 64-bit range is clamped to it.
std::int64_t PacedWaitDueTime(std::optional<int> interval, std::optional<int> unit);

}  // namespace kestrin
