#include "job/paced_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "host/stop_signal.h"
#include "host/waits.h"
#include "tests/support/elapsed.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrin {
namespace {

using std::nullopt;

TEST(PacedWait, DueTime) {
  struct Row {
    std::optional<int> interval;
    std::optional<int> unit;
    std::int64_t due;
  };
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const Row rows[] = {
      {3, 1, -30000000},         // the job's call: 3 s
      {250, nullopt, -2500000},  // unit left out counts as 0: milliseconds
      {2, 7, -140000},           // any other unit is that many ms
      {1, 2, -600000000},        // a minute
      {2, 3, -72000000000},      // two hours
      {0, 1, 0},                 // no wait
      {-3, 1, 30000000},         // a time in the past: no wait
      {nullopt, 1, 0},           // unit given, interval left out
      {0, 0, 0},                 // interval given as 0: the 18000000 rule does not apply
      {nullopt, nullopt, -3240000000000000000},  // both become 18000000
      {nullopt, 0, -3240000000000000000},
      {2147483647, 1, -21474836470000000},  // the largest pause stays in range
      {2147483647, 3, kMin},                // clamped, not undefined
      {-2147483647, 3, kMax},
      {1000, -1, 10000000},  // negative unit: product negative, no wait
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "interval " << (row.interval ? std::to_string(*row.interval) : "-") << " unit "
                 << (row.unit ? std::to_string(*row.unit) : "-"));
    EXPECT_EQ(PacedWaitDueTime(row.interval, row.unit), row.due);
  }
}

TEST(PacedWait, WaitsItsTimeAndNoLonger) {
  struct Row {
    std::optional<int> interval;
    std::optional<int> unit;
    std::int64_t atLeast;
  };
  const Row rows[] = {{250, nullopt, 250}, {2, 7, 14}, {0, 1, 0}, {-3, 1, 0}, {nullopt, 1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.atLeast);
    auto start = Clock::now();
    EXPECT_TRUE(PacedWait(row.interval, row.unit));
    std::int64_t took = MillisecondsSince(start);
    EXPECT_GE(took, row.atLeast);
    EXPECT_LT(took, row.atLeast + 2000);  // generous: only "not a long wait"
  }
}

TEST(PacedWait, AStopEndsTheWaitAtOnce) {
  StopSignal stop;
  std::int64_t took = -1;
  std::thread worker([&] {
    ScopedStopSignal scope(&stop);
    auto start = Clock::now();
    PacedWait(60, 1);
    took = MillisecondsSince(start);
    // Already stopped: the next waits do not wait at all.
    start = Clock::now();
    PacedWait(60, 1);
    EXPECT_FALSE(BusyDelay(60000));
    EXPECT_LT(MillisecondsSince(start), 2000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.RequestStop();
  worker.join();
  EXPECT_GE(took, 40);
  EXPECT_LT(took, 5000);  // a minute without the stop
}

#ifdef _WIN32
// Messages sent to the waiting thread are handled while it waits.
struct SentCounter {
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
      ++handled;
      return 42;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  static inline int handled = 0;
};

TEST(PacedWait, HandlesMessagesSentToTheThreadWhileItWaits) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = SentCounter::Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KestrinPacedWaitTest";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "PacedWait" : "BusyDelay");
    SentCounter::handled = 0;
    Clock::time_point answered;
    DWORD_PTR reply = 0;
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      SendMessageTimeoutW(window, WM_APP, 0, 0, SMTO_BLOCK, 10000, &reply);
      answered = Clock::now();
    });
    if (which == 0) {
      PacedWait(1, 1);
    } else {
      BusyDelay(1000);
    }
    Clock::time_point ended = Clock::now();
    sender.join();
    EXPECT_EQ(SentCounter::handled, 1);
    EXPECT_EQ(reply, 42u);
    EXPECT_LT(answered, ended);  // answered during the wait, not after it
  }
  DestroyWindow(window);
}

// Processor time of the calling thread, in milliseconds.
std::int64_t ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto ms = [](const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime) /
           10000;
  };
  return ms(kernel) + ms(user);
}

TEST(PacedWait, AQuitMessageLeftQueuedDoesNotMakeTheWaitSpin) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "PacedWait" : "BusyDelay");
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    PostQuitMessage(0);
    std::int64_t cpu = ThreadCpuMs();
    if (which == 0) {
      PacedWait(600, 0);
    } else {
      BusyDelay(600);
    }
    // A spin costs most of the 600 ms (under wine about half: the server process takes the rest).
    EXPECT_LT(ThreadCpuMs() - cpu, 100);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
}
#endif

}  // namespace
}  // namespace kestrin
