// Notices on Linux: org.freedesktop.Notifications.Notify on the session bus,
// over a private libdbus connection (synchronous, no thread of its own).
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "desktop/notice.h"
#include "desktop/open_folder.h"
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

// The connection of the notices sent and not yet clicked or closed: the
// server tells of a click only the connection that sent the notice.
struct Sent {
  DBusConnection* bus = nullptr;
  std::string address;  // the bus it is connected to
  std::map<dbus_uint32_t, Text> folders;  // by the server's id
};

Sent& SentNotices() {
  static Sent sent;
  return sent;
}
std::mutex& SentLock() {
  static std::mutex lock;
  return lock;
}

void Close(Sent* sent) {
  if (sent->bus == nullptr) return;
  dbus_connection_close(sent->bus);
  dbus_connection_unref(sent->bus);
  sent->bus = nullptr;
  sent->folders.clear();
}

// Signals of the server the bus has brought so far: a click opens its
// notice's folder (when `open`: a click heard late, at the next notice,
// opens nothing), a close forgets the notice.
void HandleSignals(Sent* sent, bool open) {
  while (DBusMessage* message = dbus_connection_pop_message(sent->bus)) {
    dbus_uint32_t id = 0;
    const char* action = nullptr;
    if (dbus_message_is_signal(message, "org.freedesktop.Notifications", "ActionInvoked") &&
        dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &action,
                              DBUS_TYPE_INVALID)) {
      if (auto it = sent->folders.find(id); it != sent->folders.end()) {
        if (open && !it->second.empty()) OpenFolder(it->second);
        sent->folders.erase(it);
      }
    } else if (dbus_message_is_signal(message, "org.freedesktop.Notifications", "NotificationClosed") &&
               dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
      sent->folders.erase(id);
    }
    dbus_message_unref(message);
  }
}

DBusConnection* Connect(const std::string& address) {
  if (address.empty()) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  // Private: the shared connection would stay open, and calls exit() when
  // the bus goes away.
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
  if (bus != nullptr) {
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    if (!dbus_bus_register(bus, &error)) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
      bus = nullptr;
    } else {
      // Not waited for: the server's signals come after its reply to Notify.
      dbus_bus_add_match(bus, "type='signal',interface='org.freedesktop.Notifications'", nullptr);
    }
  }
  dbus_error_free(&error);
  return bus;
}

}  // namespace

bool SendNotice(const Notice& notice) {
  std::lock_guard<std::mutex> lock(SentLock());
  Sent& sent = SentNotices();
  const std::string address = SessionBusAddress();
  // The connection kept for earlier notices, unless the bus went away: a
  // notice that fails on it is sent again on a new one.
  if (sent.bus != nullptr && (sent.address != address || !dbus_connection_get_is_connected(sent.bus))) {
    Close(&sent);
  }
  DBusMessage* reply = nullptr;
  for (int attempt = 0; attempt < 2 && reply == nullptr; ++attempt) {
    const bool reused = sent.bus != nullptr;
    if (!reused) {
      sent.bus = Connect(address);
      sent.address = address;
    }
    if (sent.bus == nullptr) return false;
    DBusMessage* call = NotifyCall(notice);
    if (call == nullptr) return false;
    DBusError error;
    dbus_error_init(&error);
    // No server: the bus answers ServiceUnknown at once.
    reply = dbus_connection_send_with_reply_and_block(sent.bus, call, kNotifyTimeoutMs, &error);
    dbus_message_unref(call);
    dbus_error_free(&error);
    if (reply == nullptr) {
      Close(&sent);
      if (!reused) break;
    }
  }
  if (reply == nullptr) return false;
  dbus_uint32_t id = 0;
  if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) sent.folders[id] = notice.folder;
  dbus_message_unref(reply);
  HandleSignals(&sent, false);  // what came meanwhile, so that nothing piles up
  if (sent.folders.empty()) Close(&sent);
  return true;
}

void AwaitNoticeClicks(int maxMilliseconds) {
  std::lock_guard<std::mutex> lock(SentLock());
  Sent& sent = SentNotices();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMilliseconds);
  while (sent.bus != nullptr && !sent.folders.empty()) {
    HandleSignals(&sent, true);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (sent.folders.empty() || left <= 0) break;
    if (!dbus_connection_read_write(sent.bus, static_cast<int>(left))) break;  // the bus went away
  }
  Close(&sent);
}

}  // namespace kestrin
