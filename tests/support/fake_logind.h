// A stand-in for logind on a message bus of the test's own (Linux): it
// starts a private dbus-daemon, owns org.freedesktop.login1 there and
// answers Inhibit with one end of a pipe, recording each call and each
// release (the last copy of that end closed). Point DBUS_SYSTEM_BUS_ADDRESS
// at Address() and the program under test takes it for the system bus.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_log.h"
#include "tests/support/private_bus.h"

namespace kestrin::testsupport {

class FakeLogind {
 public:
  FakeLogind();
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  bool Started() const { return started_; }
  std::string Address() const { return address_; }

  // What happened so far, in order, in UTF-8: "Inhibit(what, who, why, mode)"
  // for each call, "released" for each descriptor closed by every holder.
  std::vector<std::string> Events() const { return log_.Events(); }
  // Waits up to `ms` for at least `count` events; false if they did not come.
  bool WaitForEvents(std::size_t count, int ms) const { return log_.WaitForEvents(count, ms); }

 private:
  void Serve(void* connection);

  int daemon_ = -1;  // the dbus-daemon's process id
  std::string address_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::thread server_;
  EventLog log_;
};

// While it lives, DBUS_SYSTEM_BUS_ADDRESS names `address`.
class ScopedSystemBus : public ScopedBusAddress {
 public:
  explicit ScopedSystemBus(const std::string& address) : ScopedBusAddress("DBUS_SYSTEM_BUS_ADDRESS", address) {}
};

}  // namespace kestrin::testsupport
