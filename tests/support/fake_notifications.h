// A stand-in notification server on a message bus of the test's own
// (Linux): it owns org.freedesktop.Notifications on a private dbus-daemon
// and records every Notify. Point DBUS_SESSION_BUS_ADDRESS at Address()
// (ScopedSessionBus) and the program under test takes it for the session bus.
#pragma once

#include <string>

#include "tests/support/private_bus.h"

namespace kestrin::testsupport {

class FakeNotifications : public BusStandIn {
 public:
  // What the server does with each notice once it has answered Notify:
  // kClose closes it at once (NotificationClosed, as a server does when it
  // expires), kClick clicks it at once (ActionInvoked "default"), with
  // kShow it stays.
  enum class Then { kShow, kClose, kClick };
  explicit FakeNotifications(Then then = Then::kClose);
  ~FakeNotifications();

  // Events(): each Notify, "app|replaces_id|icon|summary|body|
  // action,action...|hint=value,...|timeout" (string hints only).

 private:
  void Serve(void* connection);

  const Then then_;
};

// While it lives, DBUS_SESSION_BUS_ADDRESS names `address`.
class ScopedSessionBus : public ScopedBusAddress {
 public:
  explicit ScopedSessionBus(const std::string& address)
      : ScopedBusAddress("DBUS_SESSION_BUS_ADDRESS", address) {}
};

}  // namespace kestrin::testsupport
