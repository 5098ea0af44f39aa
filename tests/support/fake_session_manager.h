// A stand-in for the desktop's session manager on the session bus this test
// runs on (the window tests run under dbus-run-session, a bus of their own):
// it owns org.gnome.SessionManager and answers Inhibit with a cookie and
// Uninhibit with nothing, recording each call. A window started with the
// same bus asks it, through GTK, to keep the machine awake.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_log.h"

namespace kestrin::testsupport {

class FakeSessionManager {
 public:
  FakeSessionManager();  // on DBUS_SESSION_BUS_ADDRESS
  ~FakeSessionManager();
  FakeSessionManager(const FakeSessionManager&) = delete;
  FakeSessionManager& operator=(const FakeSessionManager&) = delete;

  bool Started() const { return started_; }

  // What happened so far, in order, in UTF-8: "Inhibit(app, window, reason,
  // flags)" (window: "toplevel" when the call named one, else "0") and
  // "Uninhibit(cookie)"; the cookies handed out are 1, 2, 3 ...
  std::vector<std::string> Events() const { return log_.Events(); }
  // Waits up to `ms` for at least `count` events; false if they did not come.
  bool WaitForEvents(std::size_t count, int ms) const { return log_.WaitForEvents(count, ms); }

 private:
  void Serve(void* connection);

  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::thread server_;
  EventLog log_;
};

}  // namespace kestrin::testsupport
