#include "host/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kestrin {
namespace {

// A window's queue: the wake stands for the message or idle source that
// brings the owner round to RunPending.
TEST(TaskQueue, OneWakePerBatchTasksInOrderAndTheNextBatchWakesAgain) {
  int wakes = 0;
  TaskQueue queue([&] {
    ++wakes;
    return true;
  });
  std::string ran;
  EXPECT_TRUE(queue.Post([&] { ran += "a"; }));
  EXPECT_TRUE(queue.Post([&] {
    ran += "b";
    queue.Post([&] { ran += "c"; });  // posted while the batch runs: runs in it
  }));
  EXPECT_EQ(wakes, 1);
  queue.RunPending();
  EXPECT_EQ(ran, "abc");
  EXPECT_TRUE(queue.Post([&] { ran += "d"; }));
  EXPECT_EQ(wakes, 2);
  queue.RunPending();
  EXPECT_EQ(ran, "abcd");
}

TEST(TaskQueue, AFailedWakeOrAClosedQueueDropsTheTask) {
  bool wakeWorks = false;
  TaskQueue queue([&] { return wakeWorks; });
  int ran = 0;
  EXPECT_FALSE(queue.Post([&] { ++ran; })) << "the owner could not be woken";
  wakeWorks = true;
  EXPECT_TRUE(queue.Post([&] { ++ran; }));
  queue.Close();  // the queued task goes unrun
  EXPECT_FALSE(queue.Post([&] { ++ran; }));
  queue.RunPending();
  EXPECT_EQ(ran, 0);
}

// The control store's queue: the owner blocks until it is done.
TEST(TaskQueue, RunUntilTakesTasksFromOtherThreadsAndLooksAgainAtAnInterrupt) {
  TaskQueue queue;
  std::vector<int> ran;
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) queue.Post([&ran, i] { ran.push_back(i); });
    stop = true;
    queue.Interrupt();
  });
  queue.RunUntil([&] { return stop && ran.size() == 100; });
  poster.join();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace kestrin
