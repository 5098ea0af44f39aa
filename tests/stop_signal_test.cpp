/*
 * Checks StopSignal from three sides: a long WaitFor ends early when another thread requests a
 * stop, and each callback runs once however often stop is requested. A callback added after the
 * stop runs at once. The current signal is set for one thread by ScopedStopSignal and cleared when
 * that scope ends.
 */
#include "host/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrin {
namespace {

TEST(StopSignal, WaitEndsAtStopAndCallbacksRunOnce) {
  StopSignal signal;
  std::atomic<int> calls{0};
  int id = signal.AddCallback([&] { ++calls; });
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    signal.RequestStop();
    signal.RequestStop();  // a second request changes nothing
  });
  // Would sleep a minute without the stop.
  EXPECT_TRUE(signal.WaitFor(60000));
  stopper.join();
  signal.RemoveCallback(id);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(signal.StopRequested());
  // Registered after the stop: runs at once, on this thread.
  bool late = false;
  signal.AddCallback([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(StopSignal, WaitWithoutStopTimesOut) {
  StopSignal signal;
  EXPECT_FALSE(signal.WaitFor(10));
  EXPECT_FALSE(signal.WaitFor(0));
  EXPECT_FALSE(signal.WaitFor(-5));
}

TEST(StopSignal, CurrentSignalIsPerThreadAndScoped) {
  EXPECT_EQ(CurrentStopSignal(), nullptr);
  EXPECT_FALSE(StopRequested());
  StopSignal signal;
  {
    ScopedStopSignal scope(&signal);
    EXPECT_EQ(CurrentStopSignal(), &signal);
    bool fired = false;
    {
      StopCallback callback([&] { fired = true; });
      // A new thread starts with no current signal, so the scope set above reaches only this
      // thread.
      std::thread([] { EXPECT_EQ(CurrentStopSignal(), nullptr); }).join();
      signal.RequestStop();
    }
    EXPECT_TRUE(fired);
    EXPECT_TRUE(StopRequested());
  }
  EXPECT_EQ(CurrentStopSignal(), nullptr);
}

}  // namespace
}  // namespace kestrin
