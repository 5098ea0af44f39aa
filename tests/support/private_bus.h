// A message bus of a test's own (Linux): a private dbus-daemon with the
// session bus's rules (anyone may own any name), for the stand-in services.
#pragma once

#include <cstdlib>
#include <string>

namespace kestrin::testsupport {

// Starts the daemon: its process id (> 0) and *address, or -1.
int StartPrivateBus(std::string* address);
// Stops a daemon StartPrivateBus started.
void StopPrivateBus(int pid);
// A private connection to the bus at `address` that owns `name` (a
// DBusConnection*), or nullptr.
void* ConnectOwning(const std::string& address, const char* name);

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
