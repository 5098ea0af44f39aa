// The calling thread's messages, and the waits of a run: each keeps handling
// the thread's messages where it has any (Windows) and ends at once when the
// calling thread's run is stopped (host/stop_signal.h).
#pragma once

#include <cstdint>

namespace kestrin {

// Handles, in order, every message waiting for the calling thread (retrieve,
// translate, dispatch); stops when none is left or the next is the quit
// message, which stays queued. Threads on Linux have no message queue: there
// it does nothing.
void ProcessEvents();

// Waits more than `milliseconds` (nothing for 0 or less) while it keeps
// handling the thread's messages. It sleeps rather than spins, and ends at
// once when the calling thread's run is stopped. false when the run was
// stopped (before or during the wait), true otherwise.
bool BusyDelay(int milliseconds);

// Sleeps `milliseconds` (any length; nothing for 0 or less) without handling
// messages, ending at the run's stop. false when the run was stopped.
bool SleepUnlessStopped(std::int64_t milliseconds);

// Waits for a one-shot timer's relative due time (100-ns units, negative;
// nothing for 0 or more), handling the thread's messages meanwhile, ending at
// the run's stop. Windows: a waitable timer and MsgWaitForMultipleObjects.
void WaitForDueTime(std::int64_t dueTime);

}  // namespace kestrin
