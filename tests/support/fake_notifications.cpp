/*
 * Acts as a notification server on its own thread and turns each Notify into one line of text for
 * the test. Serve polls the bus every 20 ms until the destructor sets stopping_. It answers Notify
 * with ids that count up from 1, then, according to then_, sends a close or click signal for that
 * id. Describe reads the call's arguments through helpers that each read one value and then
 * advance, so a value of the wrong type gives an empty or zero field and the rest still lines up.
 */
#include "tests/support/fake_notifications.h"

#include <dbus/dbus.h>

#include "tests/support/private_bus.h"

namespace kestrin::testsupport {
namespace {

// Any type other than string gives "", and the iterator always advances so the caller stays in
// step.
std::string NextString(DBusMessageIter* args) {
  const char* text = "";
  if (dbus_message_iter_get_arg_type(args) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(args, &text);
  dbus_message_iter_next(args);
  return text;
}

std::string NextNumber(DBusMessageIter* args) {
  dbus_int32_t number = 0;  // u or i: the same four bytes
  const int type = dbus_message_iter_get_arg_type(args);
  if (type == DBUS_TYPE_UINT32 || type == DBUS_TYPE_INT32) dbus_message_iter_get_basic(args, &number);
  dbus_message_iter_next(args);
  // A u argument prints unsigned, so a stored 0xFFFFFFFF prints as 4294967295, not -1. Any other
  // type prints 0.
  return type == DBUS_TYPE_UINT32 ? std::to_string(static_cast<dbus_uint32_t>(number)) : std::to_string(number);
}

// Notify's arguments as one line (fake_notifications.h).
std::string Describe(DBusMessage* message) {
  DBusMessageIter args, inner;
  // A call with no arguments gives this fixed text.
  if (!dbus_message_iter_init(message, &args)) return "no arguments";
  std::string line = NextString(&args);
  line += "|" + NextNumber(&args);
  // The three strings after the app name and replaces id are the icon, summary and body.
  for (int i = 0; i < 3; ++i) line += "|" + NextString(&args);
  line += "|";
  // Steps into the actions array; the loop stops at the array's end, where the type reads as
  // invalid.
  dbus_message_iter_recurse(&args, &inner);
  for (bool first = true; dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_STRING; first = false) {
    line += (first ? "" : ",") + NextString(&inner);
  }
  dbus_message_iter_next(&args);
  line += "|";
  // Only string hint values print, so a byte hint such as urgency 1 prints as "urgency=".
  dbus_message_iter_recurse(&args, &inner);
  for (bool first = true; dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_DICT_ENTRY; first = false) {
    DBusMessageIter entry, value;
    dbus_message_iter_recurse(&inner, &entry);
    line += (first ? "" : ",") + NextString(&entry) + "=";
    dbus_message_iter_recurse(&entry, &value);
    line += NextString(&value);
    dbus_message_iter_next(&inner);
  }
  dbus_message_iter_next(&args);
  // The timeout is signed, so -1 prints as -1.
  return line + "|" + NextNumber(&args);
}

}  // namespace

FakeNotifications::FakeNotifications(Then then) : then_(then) {
  daemon_ = StartPrivateBus(&address_);
  if (daemon_ <= 0 || address_.empty()) return;
  auto* bus = static_cast<DBusConnection*>(ConnectOwning(address_, "org.freedesktop.Notifications"));
  if (bus == nullptr) return;
  started_ = true;
  server_ = std::thread([this, bus] { Serve(bus); });
}

FakeNotifications::~FakeNotifications() {
  stopping_ = true;
  if (server_.joinable()) server_.join();
  StopPrivateBus(daemon_);
}

void FakeNotifications::Serve(void* connection) {
  DBusConnection* bus = static_cast<DBusConnection*>(connection);
  dbus_uint32_t nextId = 1;
  while (!stopping_) {
    dbus_connection_read_write(bus, 20);
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      DBusMessage* reply = nullptr;
      if (dbus_message_is_method_call(message, "org.freedesktop.Notifications", "Notify") &&
          dbus_message_has_signature(message, "susssasa{sv}i")) {
        log_.Record(Describe(message));
        reply = dbus_message_new_method_return(message);
        // Ids are never reused while the server runs, so a signal names exactly one notice.
        const dbus_uint32_t id = nextId++;
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        // The reply goes out here, ahead of any signal, and is cleared so that the shared send
        // below does not send it twice.
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
        reply = nullptr;
        if (then_ != Then::kShow) {
          const bool click = then_ == Then::kClick;
          // The signal has no destination set, and the id of the notice just answered goes with
          // it.
          DBusMessage* signal = dbus_message_new_signal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                        click ? "ActionInvoked" : "NotificationClosed");
          const char* action = "default";
          const dbus_uint32_t expired = 1;
          if (click) {
            dbus_message_append_args(signal, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &action, DBUS_TYPE_INVALID);
          } else {
            dbus_message_append_args(signal, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &expired, DBUS_TYPE_INVALID);
          }
          dbus_connection_send(bus, signal, nullptr);
          dbus_message_unref(signal);
        }
      } else if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        // An unexpected call is both recorded and refused, so a test sees its member and signature
        // among the events.
        log_.Record(std::string("unexpected ") + dbus_message_get_member(message) + "(" +
                    dbus_message_get_signature(message) + ")");
        reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "not a notification server");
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
