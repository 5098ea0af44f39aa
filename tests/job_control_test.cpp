#include "app/job_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/control_store.h"
#include "host/controls.h"
#include "host/stop_signal.h"
#include "app/window_design.h"

namespace kestrin {
namespace {

using Clock = std::chrono::steady_clock;

// A window's side of a run, as the run object sees it: what it was asked
// to show, and its pending events handled by `pump`.
class TestDisplay : public DownloadDisplay {
 public:
  void ShowProgress(std::int64_t received, std::int64_t total) override {
    shown.emplace_back(received, total);
  }
  void HideProgress() override { ++hides; }
  void HandlePendingEvents() override {
    if (pump) pump();
  }
  void HoldAwake() override {
    ++runsStarted;
    events += "hold ";
  }
  void ReleaseAwake() override {
    ++runsEnded;
    events += "release ";
  }
  void ShowBookProgress(const BookProgress& progress) override {
    const char* phase = progress.phase == BookProgress::Phase::kNone       ? "none"
                        : progress.phase == BookProgress::Phase::kBookPage ? "page"
                        : progress.phase == BookProgress::Phase::kFailed   ? "failed"
                                                                           : "episodes";
    events += std::string(phase) + ":" + std::to_string(progress.done) + "/" +
              std::to_string(progress.count) + " ";
  }

  std::function<void()> pump;
  std::vector<std::pair<std::int64_t, std::int64_t>> shown;
  int hides = 0, runsStarted = 0, runsEnded = 0;
  std::string events;  // the run's start and end, and the book's progress, in order
};

// The window's side without a window: this thread owns a ControlStore, and
// the pump runs what the worker posted to it, as the toolkit's loop would.
class JobControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallControlSurface(&store_);
    store_.SetChangeHandler([this](Control control, const Text&) {
      if (control != Control::按钮1) ++changes_;
    });
    display_.pump = [this] { PumpOnce(); };
  }
  void TearDown() override {
    // The test's own pump may refer to its locals, which are gone by now.
    display_.pump = [this] { PumpOnce(); };
    if (control_) {
      EXPECT_TRUE(control_->End(2000));
    }
    control_.reset();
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
  bool PumpUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      PumpOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // A run object whose worker runs `routine`.
  void Use(std::function<void()> routine) {
    UseJob({}, [routine = std::move(routine)](const BookDownloadOptions&) { routine(); });
  }
  void UseJob(BookDownloadOptions job, JobControl::Routine routine) {
    control_ = std::make_unique<JobControl>(&store_, &display_, std::move(job), std::move(routine));
  }
  void Click() { control_->OnStartStopClicked(); }
  bool Ended() { return !control_->Running(); }
  Text Caption() { return store_.ReadControl(Control::按钮1); }

  ControlStore store_{InitialControlTexts()};
  TestDisplay display_;
  std::unique_ptr<JobControl> control_;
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
  ASSERT_EQ(Caption(), kStartCaption);

  Click();  // idle -> running_: the caption changes before the run
  EXPECT_EQ(Caption(), kStopCaption);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Caption(), kStopCaption);  // finished: the job never writes the caption

  Click();  // finished -> idle: only the caption
  EXPECT_EQ(Caption(), kStartCaption);
  EXPECT_EQ(runs, 1);

  Click();  // idle -> a new run from the start
  EXPECT_EQ(Caption(), kStopCaption);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(runs, 2);
}

TEST_F(JobControlTest, StopReturnsAtOnceAndNothingChangesAfterIt) {
  Use(BusyRun(&started_, &ended_, std::chrono::milliseconds(300)));
  Click();
  ASSERT_TRUE(PumpUntil([&] { return changes_ >= 3; }));

  Click();
  EXPECT_EQ(Caption(), kStartCaption);
  // The worker lingers 300 ms after the stop; the click did not wait for it.
  EXPECT_EQ(ended_, 0);

  const int changesAtStop = changes_;
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  PumpOnce();
  EXPECT_EQ(changes_, changesAtStop);
  EXPECT_EQ(store_.ReadControl(Control::按钮1), kStartCaption);
}

TEST_F(JobControlTest, AStartRightAfterAStopWaitsForTheStoppedRun) {
  Use([&] {
    if (running_.exchange(true)) ++overlaps_;  // two runs at once
    BusyRun(&started_, &ended_, std::chrono::milliseconds(200))();
    running_ = false;
  });
  Click();
  ASSERT_TRUE(PumpUntil([&] { return started_ == 1; }));
  Click();  // stop: the run lingers 200 ms
  Click();  // start again at once
  EXPECT_EQ(Caption(), kStopCaption);
  EXPECT_EQ(ended_, 1);  // the start waited for the stopped run to end
  ASSERT_TRUE(PumpUntil([&] { return started_ == 2; }));
  EXPECT_EQ(overlaps_, 0);
  // The stopped run's end is told before the next start, once, although its
  // own word of it may arrive later.
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(display_.events, "hold page:0/0 release none:0/0 hold page:0/0 ");
  EXPECT_TRUE(control_->End(1000));
  EXPECT_EQ(display_.events, "hold page:0/0 release none:0/0 hold page:0/0 release none:0/0 ");
}

TEST_F(JobControlTest, TheBooksProgressReachesTheWindowUntilTheStop) {
  std::atomic<bool> stopped{false};
  UseJob({}, [&](const BookDownloadOptions& options) {
    options.onEpisodes(0, 3, false);
    options.onEpisodes(1, 3, true);
    options.onEpisodes(2, 3, false);
    while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopped = true;
    options.onEpisodes(3, 3, false);  // too late: nothing shows after a stop
  });
  Click();
  ASSERT_TRUE(PumpUntil([&] { return display_.events.find("episodes:2/3") != std::string::npos; }));
  Click();
  ASSERT_TRUE(PumpUntil([&] { return display_.runsEnded == 1; }));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(display_.events, "hold page:0/0 episodes:0/3 failed:1/3 episodes:2/3 release none:0/0 ");
}

TEST_F(JobControlTest, ClosingDuringARunEndsItOnceEvenWhenTheWorkerOutlivesTheWindow) {
  std::atomic<bool> release{false};
  Use([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  Click();
  EXPECT_FALSE(control_->End(50)) << "the worker ignores the stop";
  EXPECT_EQ(display_.events, "hold page:0/0 release none:0/0 ");
  release = true;
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(display_.runsEnded, 1) << "the worker's own word of its end changes nothing";
}

TEST_F(JobControlTest, ClosingDuringARunEndsTheWorkerWithinASecond) {
  Use(BusyRun(&started_, &ended_, std::chrono::milliseconds(100)));
  Click();
  ASSERT_TRUE(PumpUntil([&] { return changes_ >= 2; }));
  const auto before = Clock::now();
  EXPECT_TRUE(control_->End(1000));
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(ended_, 1);
  EXPECT_TRUE(Ended());
}

TEST_F(JobControlTest, ClosingWhileAStartWaitsStartsNothing) {
  bool closedInPump = false;
  Use(BusyRun(&started_, &ended_, std::chrono::milliseconds(150)));
  Click();
  ASSERT_TRUE(PumpUntil([&] { return started_ == 1; }));
  Click();  // stop
  // The window closes while the next start waits for the stopped run.
  display_.pump = [&] {
    PumpOnce();
    if (!closedInPump) {
      closedInPump = true;
      control_->End(0);
    }
  };
  Click();
  EXPECT_TRUE(closedInPump);
  EXPECT_EQ(started_, 1);
}

TEST_F(JobControlTest, ARunGetsTheJobsOptionsAndShowsThrottledProgressThenHidesTheBar) {
  BookDownloadOptions job;
  job.episodePrefix = "http://127.0.0.1:1/book/";
  job.fixedDelayMs = 7;
  BookDownloadOptions seen;
  UseJob(job, [&](const BookDownloadOptions& options) {
    seen = options;
    // A burst far inside one interval, then the file's last bytes.
    for (int received = 1; received <= 100; ++received) options.progress(received, 1000);
    options.progress(1000, 1000);
  });
  Click();
  ASSERT_TRUE(PumpUntil([&] { return display_.runsEnded == 1; }));
  EXPECT_EQ(seen.episodePrefix, job.episodePrefix);
  EXPECT_EQ(seen.fixedDelayMs, 7);
  EXPECT_TRUE(seen.downloadsFolder.empty()) << "left to the job, chosen afresh each run";
  EXPECT_EQ(display_.runsStarted, 1);
  // The first report and the finished one; the burst between is dropped.
  ASSERT_GE(display_.shown.size(), 2u);
  EXPECT_LT(display_.shown.size(), 10u);
  EXPECT_EQ(display_.shown.front(), std::make_pair(std::int64_t{1}, std::int64_t{1000}));
  EXPECT_EQ(display_.shown.back(), std::make_pair(std::int64_t{1000}, std::int64_t{1000}));
  EXPECT_EQ(display_.hides, 1) << "the bar goes when the run ends";
}

TEST_F(JobControlTest, AStopHidesTheBarAndTheStoppedRunStillReportsItsEnd) {
  Use(BusyRun(&started_, &ended_));
  Click();
  ASSERT_TRUE(PumpUntil([&] { return started_ == 1; }));
  Click();
  EXPECT_EQ(display_.hides, 1);
  ASSERT_TRUE(PumpUntil([&] { return display_.runsEnded == 1; }));
  EXPECT_EQ(display_.hides, 1) << "nothing is shown after the stop";
}

// A list of what runs may start (立即检查) looks again at each run's end: by
// then the run counts as over, and the next one starts, even while the
// ended worker's thread is still taking its last steps.
TEST_F(JobControlTest, AtARunsEndTheNextRunCanStart) {
  Use([] {});
  int ends = 0;
  bool overAtEnd = false, startedAtEnd = false;
  control_->SetOnRunEnd([&] {
    if (++ends > 1) return;
    overAtEnd = !control_->RoutineRunning();
    startedAtEnd = control_->StartRun([&](const BookDownloadOptions&) { ++started_; }, false);
  });
  ASSERT_TRUE(control_->StartRun([](const BookDownloadOptions&) {}, false));
  EXPECT_TRUE(control_->RoutineRunning() || ends > 0);
  ASSERT_TRUE(PumpUntil([&] { return ends == 2; }));
  EXPECT_TRUE(overAtEnd);
  EXPECT_TRUE(startedAtEnd);
  EXPECT_EQ(started_, 1);
  EXPECT_FALSE(control_->RoutineRunning());
  control_->SetOnRunEnd({});
}

TEST(ProgressThrottle, OneReportPerIntervalAndTheLastOfAFileAlways) {
  using std::chrono::milliseconds;
  const ProgressThrottle::Clock::time_point t0{std::chrono::seconds(100)};
  struct Row {
    int atMs;
    std::int64_t received, total;
    bool passes;
  };
  const Row rows[] = {
      {0, 10, 100, true},    // the first report
      {10, 20, 100, false},  // inside the interval
      {49, 30, 100, false},
      {50, 40, 100, true},     // a whole interval later
      {60, 100, 100, true},    // finished, inside the interval
      {61, 150, 100, true},    // more than announced counts as finished
      {62, 5, -1, false},      // size unknown: never finished
      {62, 0, 0, false},       // nothing announced, nothing received
      {200, 7, -1, true},
  };
  ProgressThrottle throttle;
  for (const Row& row : rows) {
    EXPECT_EQ(throttle.Pass(row.received, row.total, t0 + milliseconds(row.atMs)), row.passes)
        << "at " << row.atMs << " ms: " << row.received << " of " << row.total;
  }
}

TEST(JobControl, StopAndWaitOnNoWorkerDoNothing) {
  WorkerThread none;
  StopWorker(none);
  EXPECT_TRUE(WorkerEnded(none));
  EXPECT_TRUE(WaitForWorker(none, nullptr, 0));
}

}  // namespace
}  // namespace kestrin
