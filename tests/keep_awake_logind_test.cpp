// The Linux hold against a logind of the test's own on a private bus.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/keep_awake.h"
#include "tests/support/elapsed.h"
#include "tests/support/fake_logind.h"
#include "text/utf8_bytes.h"

namespace kestrin {
namespace {

using testsupport::ScopedSystemBus;

TEST(KeepAwakeLogind, HoldsASleepLockUntilReleased) {
  testsupport::FakeLogind logind;
  ASSERT_TRUE(logind.Started());
  ScopedSystemBus bus(logind.Address());
  const std::string inhibit = Utf8Bytes(u8"Inhibit(sleep, kestrin-test, 正在下载有声书, block)");
  {
    KeepAwake awake("kestrin-test");
    EXPECT_FALSE(awake.Held());
    EXPECT_TRUE(awake.Hold());
    EXPECT_TRUE(awake.Hold());  // already held: no second lock
    EXPECT_TRUE(awake.Held());
    ASSERT_TRUE(logind.WaitForEvents(1, 5000));
    // Held while the process goes on: nothing released yet.
    EXPECT_FALSE(logind.WaitForEvents(2, 200));
    awake.Release();
    EXPECT_FALSE(awake.Held());
    ASSERT_TRUE(logind.WaitForEvents(2, 5000));
    EXPECT_EQ(logind.Events(), (std::vector<std::string>{inhibit, "released"}));

    EXPECT_TRUE(awake.Hold());  // a second run of the same holder
  }  // and its end
  ASSERT_TRUE(logind.WaitForEvents(4, 5000));
  EXPECT_EQ(logind.Events(),
            (std::vector<std::string>{inhibit, "released", inhibit, "released"}));
}

// No system bus (a container, a minimal system): nothing is held and the run
// is not held up.
TEST(KeepAwakeLogind, WithoutASystemBusNothingIsHeldAtOnce) {
  ScopedSystemBus bus("unix:path=/nonexistent/kestrin-test-bus");
  KeepAwake awake("kestrin-test");
  const auto start = Clock::now();
  EXPECT_FALSE(awake.Hold());
  EXPECT_FALSE(awake.Held());
  awake.Release();
  EXPECT_LT(MillisecondsSince(start), 1000);
}

}  // namespace
}  // namespace kestrin
