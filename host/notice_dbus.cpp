// Notices on Linux: org.freedesktop.Notifications.Notify on the session bus,
// over a private libdbus connection (synchronous, no thread of its own).
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "host/notice.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

// A server answers at once; a hung bus must not hold up a scheduled check.
constexpr int kNotifyTimeoutMs = 3000;
// The installed icon's name (hicolor "kestrin").
constexpr char kIconName[] = "kestrin";
constexpr char kApplicationId[] = KESTRIN_APPLICATION_ID;

// The session bus's address, never "autolaunch:", which would start a bus
// (and an X client) of its own for a check that runs with nobody logged in.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != 0) {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return {};
  const std::string socket = std::string(runtime) + "/bus";  // the user bus of dbus-user-session
  struct stat info;
  return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) ? "unix:path=" + socket : std::string();
}

void AppendHints(DBusMessageIter* args) {
  DBusMessageIter hints, entry, value;
  const char* key = "desktop-entry";
  const char* id = kApplicationId;
  dbus_message_iter_open_container(args, DBUS_TYPE_ARRAY, "{sv}", &hints);
  dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &value);
  dbus_message_iter_append_basic(&value, DBUS_TYPE_STRING, &id);
  dbus_message_iter_close_container(&entry, &value);
  dbus_message_iter_close_container(&hints, &entry);
  dbus_message_iter_close_container(args, &hints);
}

DBusMessage* NotifyCall(const Notice& notice) {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                   "org.freedesktop.Notifications", "Notify");
  if (call == nullptr) return nullptr;
  // Lossy: libdbus refuses (and may abort on) a string that is not UTF-8.
  const std::string summary = TextToUtf8Lossy(notice.title);
  const std::string body = TextToUtf8Lossy(notice.body);
  const std::string openFolder = TextToUtf8Lossy("打开文件夹");
  const char* appName = "Kestrin";
  const char* icon = kIconName;
  const char* summaryText = summary.c_str();
  const char* bodyText = body.c_str();
  const char* actions[] = {"default", openFolder.c_str()};
  // Every notice stands alone: some desktops ignore replaces_id.
  const dbus_uint32_t replaces = 0;
  const dbus_int32_t timeout = -1;  // the server's own
  DBusMessageIter args, list;
  dbus_message_iter_init_append(call, &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &appName);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summaryText);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &bodyText);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &list);
  for (const char* action : actions) dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &action);
  dbus_message_iter_close_container(&args, &list);
  AppendHints(&args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &timeout);
  return call;
}

}  // namespace

bool SendNotice(const Notice& notice) {
  const std::string address = SessionBusAddress();
  if (address.empty()) return false;
  DBusError error;
  dbus_error_init(&error);
  // Private: the shared connection would stay open, and calls exit() when
  // the bus goes away.
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
  bool sent = false;
  if (bus != nullptr) {
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    if (dbus_bus_register(bus, &error)) {
      if (DBusMessage* call = NotifyCall(notice)) {
        // No server: the bus answers ServiceUnknown at once.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kNotifyTimeoutMs, &error);
        sent = reply != nullptr;
        if (reply != nullptr) dbus_message_unref(reply);
        dbus_message_unref(call);
      }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
  dbus_error_free(&error);
  return sent;
}

}  // namespace kestrin
