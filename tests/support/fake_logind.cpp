/*
 * Answers Inhibit calls on a background thread that runs only if the constructor got both a bus
 * and a connection owning the name. Each Inhibit gets a fresh pipe: the write end goes out in the
 * reply and Serve keeps the read end, polling it on every pass. The log and the stopping flag are
 * all that Serve shares with the test's thread.
 */
#include "tests/support/fake_logind.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tests/support/private_bus.h"

namespace kestrin::testsupport {

FakeLogind::FakeLogind() {
  daemon_ = StartPrivateBus(&address_);
  // On failure started_ stays false and no thread starts, so the destructor only joins nothing and
  // stops the bus.
  if (daemon_ <= 0 || address_.empty()) return;
  auto* bus = static_cast<DBusConnection*>(ConnectOwning(address_, "org.freedesktop.login1"));
  if (bus == nullptr) return;
  started_ = true;
  server_ = std::thread([this, bus] { Serve(bus); });
}

FakeLogind::~FakeLogind() {
  // Serve sees the flag within one 20 ms read, and its connection is closed before the bus is
  // stopped.
  stopping_ = true;
  if (server_.joinable()) server_.join();
  StopPrivateBus(daemon_);
}

void FakeLogind::Serve(void* connection) {
  DBusConnection* bus = static_cast<DBusConnection*>(connection);
  std::vector<int> held;  // our ends of the pipes handed out
  while (!stopping_) {
    dbus_connection_read_write(bus, 20);
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      DBusMessage* reply = nullptr;
      const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
      int ends[2];
      // If pipe2 fails, a well-formed Inhibit falls through to the error below instead of getting
      // an answer.
      if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit") &&
          dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode,
                                DBUS_TYPE_INVALID) &&
          pipe2(ends, O_CLOEXEC) == 0) {
        log_.Record(std::string("Inhibit(") + what + ", " + who + ", " + why + ", " + mode + ")");
        reply = dbus_message_new_method_return(message);
        dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);
        close(ends[1]);  // the message holds a copy of its own
        // The read end sees POLLHUP only once no write end is left anywhere, which is the release
        // that gets recorded.
        held.push_back(ends[0]);
      } else if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        // Signals and replies get no answer; only method calls expect one.
        reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "not logind");
      }
      if (reply != nullptr) {
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(message);
    }
    dbus_connection_flush(bus);
    for (auto it = held.begin(); it != held.end();) {
      pollfd end = {*it, POLLIN, 0};
      // The zero timeout keeps the loop from waiting on pipes still held, and taking erase's
      // return skips no element.
      if (poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0) {
        close(*it);
        it = held.erase(it);
        log_.Record("released");
      } else {
        ++it;
      }
    }
  }
  // Ends still held at shutdown close without a "released" event.
  for (int fd : held) close(fd);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

}  // namespace kestrin::testsupport
