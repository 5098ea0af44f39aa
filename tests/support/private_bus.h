// A message bus of a test's own (Linux): a private dbus-daemon with the
// session bus's rules (anyone may own any name), for the stand-in services.
#pragma once

#include <string>

namespace kestrin::testsupport {

// Starts the daemon: its process id (> 0) and *address, or -1.
int StartPrivateBus(std::string* address);
// Stops a daemon StartPrivateBus started.
void StopPrivateBus(int pid);
// A private connection to the bus at `address` that owns `name` (a
// DBusConnection*), or nullptr.
void* ConnectOwning(const std::string& address, const char* name);

}  // namespace kestrin::testsupport
