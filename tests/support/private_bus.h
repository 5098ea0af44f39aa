// A message bus of a test's own (Linux): a private dbus-daemon with the
// session bus's rules (anyone may own any name), for the stand-in services.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_log.h"

namespace kestrin::testsupport {

// Starts the daemon: its process id (> 0) and *address, or -1.
int StartPrivateBus(std::string* address);
// Stops a daemon StartPrivateBus started.
void StopPrivateBus(int pid);
// A private connection to the bus at `address` that owns `name` (a
// DBusConnection*), or nullptr.
void* ConnectOwning(const std::string& address, const char* name);

// What the stand-in services share: a private bus of their own, the name
// they own on it, the thread that answers there, and what they were asked.
class BusStandIn {
 public:
  BusStandIn(const BusStandIn&) = delete;
  BusStandIn& operator=(const BusStandIn&) = delete;

  bool Started() const { return started_; }
  // The bus's address, for DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS.
  std::string Address() const { return address_; }
  // What happened so far, in order, in UTF-8 (each service says its form).
  std::vector<std::string> Events() const { return log_.Events(); }
  // Waits up to `ms` for at least `count` events; false if they did not come.
  bool WaitForEvents(std::size_t count, int ms) const { return log_.WaitForEvents(count, ms); }

 protected:
  BusStandIn() = default;
  ~BusStandIn() { Stop(); }
  // Starts the bus, owns `name` there and runs `serve` (given the
  // DBusConnection*, which it closes) on a thread until Stopping().
  void Start(const char* name, std::function<void(void* connection)> serve);
  // Ends the thread and the bus; a service's destructor calls it first, while
  // what its thread uses is still there.
  void Stop();
  bool Stopping() const { return stopping_; }

  EventLog log_;

 private:
  int daemon_ = -1;  // the dbus-daemon's process id
  std::string address_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

// While it lives, the environment variable `name` (DBUS_SYSTEM_BUS_ADDRESS,
// DBUS_SESSION_BUS_ADDRESS) names `address`, for this process and the
// programs it starts; then it is as it was.
class ScopedBusAddress {
 public:
  ScopedBusAddress(const char* name, const std::string& address) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, address.c_str(), 1);
  }
  ~ScopedBusAddress() {
    if (old_.empty()) {
      unsetenv(name_);
    } else {
      setenv(name_, old_.c_str(), 1);
    }
  }
  ScopedBusAddress(const ScopedBusAddress&) = delete;
  ScopedBusAddress& operator=(const ScopedBusAddress&) = delete;

 private:
  const char* name_;
  std::string old_;
};

}  // namespace kestrin::testsupport
