// A stand-in notification server on a message bus of the test's own
// (Linux): it owns org.freedesktop.Notifications on a private dbus-daemon
// and records every Notify. Point DBUS_SESSION_BUS_ADDRESS at Address()
// (ScopedSessionBus) and the program under test takes it for the session bus.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_log.h"
#include "tests/support/private_bus.h"

namespace kestrin::testsupport {

class FakeNotifications {
 public:
  // What the server does with each notice once it has answered Notify.
  enum class Then { kShow, kClose, kClick };
  explicit FakeNotifications(Then then = Then::kClose);
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  bool Started() const { return started_; }
  std::string Address() const { return address_; }

  // kClose: the notice is closed at once (NotificationClosed, as a server
  // does when it expires); kClick: clicked at once (ActionInvoked "default");
  // kShow: it stays. Each Notify so far, in UTF-8: "app|replaces_id|icon|summary|body|
  // action,action...|hint=value,...|timeout" (string hints only).
  std::vector<std::string> Events() const { return log_.Events(); }
  bool WaitForEvents(std::size_t count, int ms) const { return log_.WaitForEvents(count, ms); }

 private:
  void Serve(void* connection);

  const Then then_;
  int daemon_ = -1;
  std::string address_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::thread server_;
  EventLog log_;
};

// While it lives, DBUS_SESSION_BUS_ADDRESS names `address`.
class ScopedSessionBus : public ScopedBusAddress {
 public:
  explicit ScopedSessionBus(const std::string& address)
      : ScopedBusAddress("DBUS_SESSION_BUS_ADDRESS", address) {}
};

}  // namespace kestrin::testsupport
