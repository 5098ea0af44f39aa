/*
 * Plays the session manager on the session bus the test runs under. It answers Inhibit with a
 * cookie that counts up and Uninhibit with an empty return. The constructor opens a private
 * connection and starts Serve only once that connection is primary owner of the name. Serve polls
 * every 20 ms until the destructor sets stopping_ and joins. The event log is what the test reads
 * from its own thread.
 */
#include "tests/support/fake_session_manager.h"

#include <dbus/dbus.h>

#include <cstdint>

namespace kestrin::testsupport {
namespace {
constexpr char kName[] = "org.gnome.SessionManager";
}  // namespace

FakeSessionManager::FakeSessionManager() {
  DBusError error;
  dbus_error_init(&error);
  // Private: the test's other clients of the bus keep their own connection.
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  // DO_NOT_QUEUE makes the request fail at once if the name is already owned, instead of waiting
  // in line. The private connection is then closed before it is unreferenced, and no thread
  // starts.
  if (bus == nullptr || dbus_bus_request_name(bus, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
                            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    dbus_error_free(&error);
    if (bus != nullptr) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
    return;
  }
  // Without this, libdbus would end the whole test process if the bus went away.
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  started_ = true;
  server_ = std::thread([this, bus] { Serve(bus); });
}

FakeSessionManager::~FakeSessionManager() {
  stopping_ = true;
  // Serve closes and releases its own connection before join returns, and there is no daemon here
  // to stop.
  if (server_.joinable()) server_.join();
}

void FakeSessionManager::Serve(void* connection) {
  DBusConnection* bus = static_cast<DBusConnection*>(connection);
  std::uint32_t lastCookie = 0;
  while (!stopping_) {
    dbus_connection_read_write(bus, 20);
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      DBusMessage* reply = nullptr;
      const char *app = nullptr, *reason = nullptr;
      dbus_uint32_t window = 0, flags = 0, cookie = 0;
      if (dbus_message_is_method_call(message, kName, "Inhibit") &&
          dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &app, DBUS_TYPE_UINT32, &window,
                                DBUS_TYPE_STRING, &reason, DBUS_TYPE_UINT32, &flags,
                                DBUS_TYPE_INVALID)) {
        // Any nonzero window id is logged as "toplevel", so the line does not depend on the id's
        // value.
        log_.Record(std::string("Inhibit(") + app + ", " + (window != 0 ? "toplevel" : "0") + ", " +
                    reason + ", " + std::to_string(flags) + ")");
        reply = dbus_message_new_method_return(message);
        // Cookies start at 1. Uninhibit logs whatever cookie it is given, without checking it
        // against those handed out.
        dbus_uint32_t handed = ++lastCookie;
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &handed, DBUS_TYPE_INVALID);
      } else if (dbus_message_is_method_call(message, kName, "Uninhibit") &&
                 dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &cookie,
                                       DBUS_TYPE_INVALID)) {
        log_.Record("Uninhibit(" + std::to_string(cookie) + ")");
        reply = dbus_message_new_method_return(message);
      } else if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        // Signals and replies are dropped without an answer.
        reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "not here");
      }
      if (reply != nullptr) {
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(message);
    }
    dbus_connection_flush(bus);
  }
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

}  // namespace kestrin::testsupport
