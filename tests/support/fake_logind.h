// A stand-in for logind on a message bus of the test's own (Linux): it
// starts a private dbus-daemon, owns org.freedesktop.login1 there and
// answers Inhibit with one end of a pipe, recording each call and each
// release (the last copy of that end closed). Point DBUS_SYSTEM_BUS_ADDRESS
// at Address() and the program under test takes it for the system bus.
#pragma once

#include <string>

#include "tests/support/private_bus.h"

namespace kestrin::testsupport {

class FakeLogind : public BusStandIn {
 public:
  FakeLogind();
  ~FakeLogind();

  // Events(): "Inhibit(what, who, why, mode)" for each call, "released" for
  // each descriptor closed by every holder.

 private:
  void Serve(void* connection);
};

// While it lives, DBUS_SYSTEM_BUS_ADDRESS names `address`.
class ScopedSystemBus : public ScopedBusAddress {
 public:
  explicit ScopedSystemBus(const std::string& address) : ScopedBusAddress("DBUS_SYSTEM_BUS_ADDRESS", address) {}
};

}  // namespace kestrin::testsupport
