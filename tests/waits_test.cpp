// The thread's messages and the delays that keep handling them.
#include "host/waits.h"

#include <gtest/gtest.h>

#include "tests/support/elapsed.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrin {
namespace {

TEST(BusyDelay, WaitsMoreThanItsTime) {
  auto start = Clock::now();
  EXPECT_TRUE(BusyDelay(30));
  EXPECT_GE(MillisecondsSince(start), 30);
  EXPECT_TRUE(BusyDelay(0));
  EXPECT_TRUE(BusyDelay(-5));
}

#ifdef _WIN32
TEST(ProcessEvents, HandlesWhatIsWaitingAndLeavesQuitQueued) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
  PostQuitMessage(7);
  ProcessEvents();
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // WM_APP was handled
}
#endif

}  // namespace
}  // namespace kestrin
