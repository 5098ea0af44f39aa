// The Linux hold: an inhibitor lock from logind, taken over a private
// connection to the system bus (libdbus: synchronous, no thread of its own).
// logind keeps the lock as long as the descriptor it hands back is open, not
// as long as the connection: the connection is closed at once.
#include <dbus/dbus.h>
#include <unistd.h>

#include "desktop/keep_awake.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

// logind answers at once; a bus that hangs must not hold up the run long.
constexpr int kInhibitTimeoutMs = 3000;

// The inhibitor's descriptor, or -1 when there is no system bus or no logind.
int Inhibit(const std::string& who) {
  DBusError error;
  dbus_error_init(&error);
  // Private: the shared connection would stay open, and calls exit() when
  // the bus goes away.
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (bus == nullptr) {
    dbus_error_free(&error);
    return -1;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  int fd = -1;
  DBusMessage* call =
      dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "Inhibit");
  const std::string reason = TextToUtf8Lossy(kKeepAwakeReason);
  const char* what = "sleep";
  const char* whoText = who.c_str();
  const char* why = reason.c_str();
  const char* mode = "block";  // sleep waits for the release; "delay" would only postpone it
  if (call != nullptr &&
      dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &whoText,
                               DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode,
                               DBUS_TYPE_INVALID)) {
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(bus, call, kInhibitTimeoutMs, &error);
    if (reply != nullptr) {
      // The descriptor comes duplicated: ours to close.
      if (!dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
        fd = -1;
      }
      dbus_message_unref(reply);
    }
  }
  if (call != nullptr) dbus_message_unref(call);
  dbus_error_free(&error);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return fd;
}

}  // namespace

class KeepAwake::Platform {
 public:
  explicit Platform(int fd) : fd(fd) {}
  const int fd;
};

KeepAwake::Platform* KeepAwake::StartHold(const std::string& who) {
  const int fd = Inhibit(who);
  return fd < 0 ? nullptr : new Platform(fd);
}

// logind drops the lock with the last descriptor of it.
void KeepAwake::EndHold::operator()(Platform* hold) const {
  close(hold->fd);
  delete hold;
}

}  // namespace kestrin
