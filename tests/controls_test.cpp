#include "host/controls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/control_store.h"
#include "host/message.h"
#include "host/stop_signal.h"

namespace kestrin {
namespace {

// A store that counts what was posted to it, so a test can act while a
// worker's call is still waiting for the owner thread.
class CountingStore : public ControlStore {
 public:
  bool PostToOwner(std::function<void()> task) override {
    bool ok = ControlStore::PostToOwner(std::move(task));
    ++posted;
    return ok;
  }
  std::atomic<int> posted{0};
};

struct Installed {
  explicit Installed(ControlSurface* s) { InstallControlSurface(s); }
  ~Installed() { InstallControlSurface(nullptr); }
};

TEST(Controls, WorkerCallsAreAppliedOnTheOwnerThread) {
  CountingStore store;
  Installed installed(&store);
  std::vector<std::thread::id> changedOn;
  store.SetChangeHandler(
      [&](Control, const Text&) { changedOn.push_back(std::this_thread::get_id()); });
  std::atomic<bool> done{false};
  Text seen;
  std::thread worker([&] {
    SetControlText(Control::透明标签3, "正在下载 第1集");
    seen = GetControlText(Control::透明标签3);
    SetControlText(Control::透明标签3, "正在下载 第1集");  // same text: no second report
    done = true;
    store.Wake();
  });
  store.RunTasksUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(seen, "正在下载 第1集");
  ASSERT_EQ(changedOn.size(), 1u);
  EXPECT_EQ(changedOn[0], std::this_thread::get_id());
  EXPECT_EQ(store.ReadControl(Control::编辑框2), "");  // untouched
}

TEST(Controls, AStopOnTheOwnerThreadWinsOverAQueuedChange) {
  CountingStore store;
  Installed installed(&store);
  int changes = 0;
  store.SetChangeHandler([&](Control, const Text&) { ++changes; });
  StopSignal stop;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ScopedStopSignal scope(&stop);
    SetControlText(Control::编辑框3, "http://x/1.m4a");  // waits for the owner
    SetControlText(Control::编辑框3, "later");           // after the stop: nothing
    EXPECT_EQ(GetControlText(Control::编辑框2), "");
    EXPECT_EQ(ShowMessage("全部下载完成"), -1);
    done = true;
    store.Wake();
  });
  while (store.posted.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.RequestStop();  // like a click, before the owner gets to the change
  store.RunTasksUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(store.ReadControl(Control::编辑框3), "");
}

TEST(Controls, WithoutASurfaceNothingHappens) {
  SetControlText(Control::透明标签2, "x");
  EXPECT_EQ(GetControlText(Control::透明标签2), "");
}

TEST(Controls, MessagesGoThroughTheSurfaceWithTheDefaultTitle) {
  ControlStore store;
  Installed installed(&store);
  std::vector<std::pair<Text, Text>> shown;
  store.SetMessageHandler(
      [&](const Text& text, const Text& title) { shown.emplace_back(text, title); });
  std::atomic<int> result{-2};
  std::thread worker([&] {
    result = ShowMessage("全部下载完成");
    store.Wake();
  });
  store.RunTasksUntil([&] { return result.load() != -2; });
  worker.join();
  EXPECT_EQ(result.load(), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "全部下载完成");
  EXPECT_EQ(shown[0].second, "信息：");
}

}  // namespace
}  // namespace kestrin

#ifdef _WIN32
namespace kestrin {
namespace {
// Without a display wine cannot open the box at all; with one (xvfb-run) the
// box really opens and the stop presses its button.
TEST(Controls, AStopDismissesAnOpenMessageBox) {
  StopSignal stop;
  std::atomic<int> result{-2};
  auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    ScopedStopSignal scope(&stop);
    result = ShowNativeMessage("全部下载完成", 0, "信息：", nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.RequestStop();
  worker.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
}  // namespace
}  // namespace kestrin
#endif
