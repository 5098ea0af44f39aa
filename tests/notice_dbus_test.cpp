// Notices against a notification server of the test's own on a private bus.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/notice.h"
#include "tests/support/elapsed.h"
#include "tests/support/fake_notifications.h"
#include "tests/support/private_bus.h"
#include "text/utf8_bytes.h"

namespace kestrin {
namespace {

using testsupport::ScopedSessionBus;

TEST(NoticeDbus, OneNotifyWithTheDesktopEntryHint) {
  testsupport::FakeNotifications server;
  ASSERT_TRUE(server.Started());
  ScopedSessionBus bus(server.Address());
  EXPECT_TRUE(SendNotice({kNoticeTitle, "三体：新增 3 集（第 501–503 集）", "/tmp"}));
  ASSERT_TRUE(server.WaitForEvents(1, 5000));
  EXPECT_EQ(server.Events(),
            (std::vector<std::string>{Utf8Bytes(u8"Kestrin|0|kestrin|Kestrin|三体：新增 3 集（第 501–503 集）|"
                                                u8"default,打开文件夹|desktop-entry=" KESTRIN_APPLICATION_ID "|-1")}));
}

// A scheduled check waits for a click only while its notices are shown, and
// never long: a notice closed or clicked ends the wait, one left on the
// screen ends it at the bound.
TEST(NoticeDbus, TheWaitForAClickEndsWithTheNoticesOrAtItsBound) {
  using Then = testsupport::FakeNotifications::Then;
  struct Row {
    Then then;
    int bound;
    long atLeast, below;  // milliseconds
  } rows[] = {{Then::kClose, 10000, 0, 3000}, {Then::kClick, 10000, 0, 3000}, {Then::kShow, 400, 350, 3000}};
  for (const Row& row : rows) {
    testsupport::FakeNotifications server(row.then);
    ASSERT_TRUE(server.Started());
    ScopedSessionBus bus(server.Address());
    ASSERT_TRUE(SendNotice({kNoticeTitle, "a", ""}));
    ASSERT_TRUE(SendNotice({kNoticeTitle, "b", ""}));
    const auto start = Clock::now();
    AwaitNoticeClicks(row.bound);
    const long waited = MillisecondsSince(start);
    EXPECT_GE(waited, row.atLeast) << static_cast<int>(row.then);
    EXPECT_LT(waited, row.below) << static_cast<int>(row.then);
    EXPECT_EQ(server.Events().size(), 2u);
  }
  const auto start = Clock::now();
  AwaitNoticeClicks(5000);  // nothing sent: at once
  EXPECT_LT(MillisecondsSince(start), 100);
}

// No server (nothing owns the name on the bus), or no bus at all: false at
// once, and the check goes on.
TEST(NoticeDbus, WithoutAServerOrABusNothingIsSent) {
  std::string address;
  const int daemon = testsupport::StartPrivateBus(&address);
  ASSERT_GT(daemon, 0);
  for (const std::string& row : {address, std::string("unix:path=/nonexistent/kestrin-test-bus")}) {
    ScopedSessionBus bus(row);
    const auto start = Clock::now();
    EXPECT_FALSE(SendNotice({kNoticeTitle, "x", ""})) << row;
    EXPECT_LT(MillisecondsSince(start), 2000) << row;
  }
  testsupport::StopPrivateBus(daemon);
}

}  // namespace
}  // namespace kestrin
