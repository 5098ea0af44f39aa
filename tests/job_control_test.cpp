#include "app/job_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/control_store.h"
#include "host/controls.h"
#include "host/stop_signal.h"

namespace kestrin {
namespace {

using Clock = std::chrono::steady_clock;

// The window's side without a window: this thread owns a ControlStore, and
// the pump runs what the worker posted to it, as the toolkit's loop would.
class JobControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallControlSurface(&store_);
    store_.SetChangeHandler([this](Control control, const Text&) {
      if (control != Control::按钮1) ++changes_;
    });
  }
  void TearDown() override {
    // The test's own pump may refer to its locals, which are gone by now.
    SetJobControlSettings({nullptr, [this] { PumpOnce(); }});
    EXPECT_TRUE(EndJobControl(2000));
    WorkerHandle().reset();
    InstallControlSurface(nullptr);
  }

  // Runs at most one posted task without blocking.
  void PumpOnce() {
    bool first = true;
    store_.Wake();
    store_.RunTasksUntil([&] {
      bool done = !first;
      first = false;
      return done;
    });
  }
  // Handles posted work until `done` or 5 s.
  template <typename Pred>
  bool PumpUntil(Pred done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      PumpOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void Use(std::function<void()> routine) {
    SetJobControlSettings({std::move(routine), [this] { PumpOnce(); }});
  }
  Text Caption() { return store_.ReadControl(Control::按钮1); }

  ControlStore store_;
  int changes_ = 0;  // control changes other than the caption
  // What the runs count; members, so they outlive a run that TearDown ends.
  std::atomic<int> started_{0}, ended_{0}, overlaps_{0};
  std::atomic<bool> running_{false};
};

// A run that shows progress until it is stopped, and takes `linger` to end
// after the stop (as a transfer does while it is abandoned).
std::function<void()> BusyRun(std::atomic<int>* started, std::atomic<int>* ended,
                              std::chrono::milliseconds linger = std::chrono::milliseconds(0)) {
  return [=] {
    ++*started;
    for (int n = 1; !StopRequested(); ++n) {
      SetControlText(Control::透明标签3, ConcatText("正在下载 第", Text(std::to_string(n)), "集"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(linger);
    ++*ended;
  };
}

TEST_F(JobControlTest, CaptionCycleIdleRunningFinishedIdle) {
  std::atomic<int>& runs = started_;
  Use([&] {
    ++runs;
    SetControlText(Control::透明标签2, "书名");
  });
  ASSERT_EQ(Caption(), "开始下载");

  OnStartStopClicked();  // idle -> running_: the caption changes before the run
  EXPECT_EQ(Caption(), "停止下载");
  ASSERT_TRUE(PumpUntil([&] { return WorkerEnded(WorkerHandle()); }));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Caption(), "停止下载");  // finished: the job never writes the caption

  OnStartStopClicked();  // finished -> idle: only the caption
  EXPECT_EQ(Caption(), "开始下载");
  EXPECT_EQ(runs, 1);

  OnStartStopClicked();  // idle -> a new run from the start
  EXPECT_EQ(Caption(), "停止下载");
  ASSERT_TRUE(PumpUntil([&] { return WorkerEnded(WorkerHandle()); }));
  EXPECT_EQ(runs, 2);
}

TEST_F(JobControlTest, StopReturnsAtOnceAndNothingChangesAfterIt) {
  Use(BusyRun(&started_, &ended_, std::chrono::milliseconds(300)));
  OnStartStopClicked();
  ASSERT_TRUE(PumpUntil([&] { return changes_ >= 3; }));

  OnStartStopClicked();
  EXPECT_EQ(Caption(), "开始下载");
  // The worker lingers 300 ms after the stop; the click did not wait for it.
  EXPECT_EQ(ended_, 0);

  const int changesAtStop = changes_;
  ASSERT_TRUE(PumpUntil([&] { return WorkerEnded(WorkerHandle()); }));
  PumpOnce();
  EXPECT_EQ(changes_, changesAtStop);
  EXPECT_EQ(store_.ReadControl(Control::按钮1), "开始下载");
}

TEST_F(JobControlTest, AStartRightAfterAStopWaitsForTheStoppedRun) {
  Use([&] {
    if (running_.exchange(true)) ++overlaps_;  // two runs at once
    BusyRun(&started_, &ended_, std::chrono::milliseconds(200))();
    running_ = false;
  });
  OnStartStopClicked();
  ASSERT_TRUE(PumpUntil([&] { return started_ == 1; }));
  OnStartStopClicked();  // stop: the run lingers 200 ms
  OnStartStopClicked();  // start again at once
  EXPECT_EQ(Caption(), "停止下载");
  EXPECT_EQ(ended_, 1);  // the start waited for the stopped run to end
  ASSERT_TRUE(PumpUntil([&] { return started_ == 2; }));
  EXPECT_EQ(overlaps_, 0);
}

TEST_F(JobControlTest, ClosingDuringARunEndsTheWorkerWithinASecond) {
  Use(BusyRun(&started_, &ended_, std::chrono::milliseconds(100)));
  OnStartStopClicked();
  ASSERT_TRUE(PumpUntil([&] { return changes_ >= 2; }));
  const auto before = Clock::now();
  EXPECT_TRUE(EndJobControl(1000));
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(ended_, 1);
  EXPECT_TRUE(WorkerEnded(WorkerHandle()));
}

TEST_F(JobControlTest, ClosingWhileAStartWaitsStartsNothing) {
  bool closedInPump = false;
  Use(BusyRun(&started_, &ended_, std::chrono::milliseconds(150)));
  OnStartStopClicked();
  ASSERT_TRUE(PumpUntil([&] { return started_ == 1; }));
  OnStartStopClicked();  // stop
  // The window closes while the next start waits for the stopped run.
  SetJobControlSettings({BusyRun(&started_, &ended_), [&] {
                           PumpOnce();
                           if (!closedInPump) {
                             closedInPump = true;
                             EndJobControl(0);
                           }
                         }});
  OnStartStopClicked();
  EXPECT_TRUE(closedInPump);
  EXPECT_EQ(started_, 1);
}

TEST(JobControl, StopAndWaitOnNoWorkerDoNothing) {
  WorkerThread none;
  StopWorker(none);
  EXPECT_TRUE(WorkerEnded(none));
  EXPECT_TRUE(WaitForWorker(none, nullptr, 0));
}

}  // namespace
}  // namespace kestrin
