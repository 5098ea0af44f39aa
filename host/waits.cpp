/*
 * Sleeps in pieces of at most a day and subtracts the measured time slept after each one. Each
 * piece goes through the current stop signal's WaitFor, or is a plain sleep when no run is
 * installed.
 */
#include "host/waits.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/stop_signal.h"

namespace kestrin {

bool SleepUnlessStopped(std::int64_t milliseconds) {
  StopSignal* stop = CurrentStopSignal();
  using Clock = std::chrono::steady_clock;
  // Pieces of at most a day: a deadline years away would overflow the clock.
  constexpr std::int64_t kPiece = 24LL * 3600 * 1000;
  while (milliseconds > 0) {
    std::int64_t piece = std::min(milliseconds, kPiece);
    auto start = Clock::now();
    if (stop != nullptr) {
      if (stop->WaitFor(piece)) return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(piece));
    }
    auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // At least 1 is subtracted, so a wake that measures as zero still makes progress and the loop
    // ends.
    milliseconds -= std::max<std::int64_t>(slept.count(), 1);
  }
  return stop == nullptr || !stop->StopRequested();
}

}  // namespace kestrin
