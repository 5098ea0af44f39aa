// The daily check as a systemd user timer. Everything here is plain files in
// the user's unit folder (the units when the package's own do not say the
// same, and the timers.target.wants link that enables the timer), so it
// works offline and without a running manager; a running user manager is
// then told over its private socket so that the change takes effect now.
#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "host/run_directory.h"
#include "desktop/schedule_units.h"
#include "host/text_encoding.h"
#include "desktop/user_schedule.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// Where a package puts user units (systemd reads /usr/local's too).
constexpr const char* kPackagedUnitFolders[] = {"/usr/lib/systemd/user", "/usr/local/lib/systemd/user"};
// The manager answers at once; a hung one must not hold up a follow.
constexpr int kManagerTimeoutMs = 5000;

std::string FromU8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user (UTF-8).
std::string UserUnitFolder(const ScheduleSetup& setup) {
  std::string folder;
  if (!setup.unitFolder.empty()) {
    TextToUtf8(setup.unitFolder, &folder);
    return folder;
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/systemd/user";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/systemd/user";
  }
  return folder;
}

// The kestrin-cli the service runs (UTF-8, absolute).
std::string ProgramPath(const ScheduleSetup& setup) {
  std::string path;
  if (!setup.program.empty()) {
    TextToUtf8(setup.program, &path);
  } else if (TextToUtf8(RunDirectory(), &path)) {
    path += "/kestrin-cli";
  }
  return path;
}

// ExecStart's first word. Quoted only when it must be, so that the package's
// /usr/bin/kestrin-cli comes out as the package writes it. A % would be a
// specifier; a $ stays as it is (systemd expands variables in the
// arguments, not in the program's path).
std::string ExecPath(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return path.find_first_of(" \t") == std::string::npos ? escaped : "\"" + escaped + "\"";
}

// systemd refuses a program whose path holds a quote, a backslash or a
// control character ("Executable name contains special characters").
bool SystemdTakesPath(const std::string& path) {
  for (unsigned char c : path) {
    if (c < ' ' || c == 0x7F || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

std::string Replace(std::string text, const std::string& marker, const std::string& value) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
  return text;
}

std::string TimeText(ScheduleTime time) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
  return text;
}

bool ReadFileText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// Leaves the file as `text`; *changed when it was not so already.
bool WriteFileText(const std::string& path, const std::string& text, bool* changed) {
  std::string old;
  if (ReadFileText(path, &old) && old == text) return true;
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  std::error_code error;
  fs::rename(temp, path, error);
  if (error) {
    fs::remove(temp, error);
    return false;
  }
  *changed = true;
  return true;
}

void RemovePath(const std::string& path, bool* changed) {
  std::error_code error;
  if (fs::remove(path, error)) *changed = true;
}

std::vector<std::string> PackagedUnitFolders(const ScheduleSetup& setup) {
  std::string folder;
  if (!setup.packagedUnitFolder.empty() && TextToUtf8(setup.packagedUnitFolder, &folder)) return {folder};
  return {std::begin(kPackagedUnitFolders), std::end(kPackagedUnitFolders)};
}

// The package's copy of the unit, when it says exactly `text`.
std::string PackagedCopy(const ScheduleSetup& setup, const std::string& unit, const std::string& text) {
  for (const std::string& folder : PackagedUnitFolders(setup)) {
    std::string packaged;
    const std::string path = folder + "/" + unit;
    if (ReadFileText(path, &packaged) && packaged == text) return path;
  }
  return {};
}

// The unit file that systemd uses: the user's own, else the package's.
std::string EffectiveUnit(const ScheduleSetup& setup, const std::string& folder, const std::string& unit) {
  std::error_code error;
  if (fs::is_regular_file(folder + "/" + unit, error)) return folder + "/" + unit;
  for (const std::string& packaged : PackagedUnitFolders(setup)) {
    const std::string path = packaged + "/" + unit;
    if (fs::is_regular_file(path, error)) return path;
  }
  return {};
}

std::string WantsLink(const std::string& folder) {
  return folder + "/timers.target.wants/" + kScheduleTimerUnit;
}

// "OnCalendar=*-*-* HH:MM:00" as this program writes it.
bool ReadTimerTime(const std::string& timerPath, ScheduleTime* time) {
  std::string text;
  if (!ReadFileText(timerPath, &text)) return false;
  const std::string key = "\nOnCalendar=*-*-* ";
  const std::size_t at = text.find(key);
  int hour = 0, minute = 0;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at + key.size(), "%2d:%2d:00", &hour, &minute) != 2) {
    return false;
  }
  *time = {hour, minute};
  return true;
}

// The user manager's own socket: there whenever it runs, bus or no bus.
std::string ManagerSocket() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return {};
  const std::string socket = std::string(runtime) + "/systemd/private";
  struct stat info;
  return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) ? socket : std::string();
}

// Empty when a timer can run here, else why not, in one line.
Text WhyUnavailable() {
  struct stat info;
  if (stat("/run/systemd/system", &info) != 0) return "这个系统不是由 systemd 启动的";
  if (ManagerSocket().empty()) return "没有运行中的 systemd 用户管理器";
  return {};
}

// Calls the manager's method; waits for its answer only when `answered`.
bool CallManager(DBusConnection* manager, const char* method, const char* unit, bool answered) {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                                   "org.freedesktop.systemd1.Manager", method);
  if (call == nullptr) return false;
  const char* mode = "replace";
  bool ok = unit == nullptr ||
            dbus_message_append_args(call, DBUS_TYPE_STRING, &unit, DBUS_TYPE_STRING, &mode,
                                     DBUS_TYPE_INVALID);
  if (ok && !answered) {
    ok = dbus_connection_send(manager, call, nullptr);
    dbus_connection_flush(manager);
  } else if (ok) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(manager, call, kManagerTimeoutMs, &error);
    ok = reply != nullptr;
    if (reply != nullptr) dbus_message_unref(reply);
    dbus_error_free(&error);
  }
  dbus_message_unref(call);
  return ok;
}

DBusConnection* ConnectManager(const std::string& socket) {
  DBusError error;
  dbus_error_init(&error);
  // Private, and peer to peer: no bus in between, and no exit() when it closes.
  DBusConnection* manager = dbus_connection_open_private(("unix:path=" + socket).c_str(), &error);
  dbus_error_free(&error);
  if (manager != nullptr) dbus_connection_set_exit_on_disconnect(manager, FALSE);
  return manager;
}

void Disconnect(DBusConnection* manager) {
  dbus_connection_close(manager);
  dbus_connection_unref(manager);
}

// Has a running user manager read the files again and start or stop the
// timer, as `systemctl --user daemon-reload` and start/stop would.
void TellManager(bool wanted) {
  const std::string socket = ManagerSocket();
  if (socket.empty()) return;  // the link takes effect at the next login
  // Reload is not waited for: over the private socket its answer may never
  // come (seen: a 5-second wait for nothing), and the order does not matter.
  // A timer started before the reload is re-armed by it at the new hour; one
  // started after it is read afresh; a stopped one stays stopped.
  if (DBusConnection* manager = ConnectManager(socket)) {
    CallManager(manager, "Reload", nullptr, false);
    Disconnect(manager);
  }
  if (DBusConnection* manager = ConnectManager(socket)) {
    CallManager(manager, wanted ? "StartUnit" : "StopUnit", kScheduleTimerUnit, true);
    Disconnect(manager);
  }
}

// The same for the feed: the manager reads the files again, then each
// (method, unit) in order.
void TellManagerCalls(std::initializer_list<std::pair<const char*, const char*>> calls) {
  const std::string socket = ManagerSocket();
  if (socket.empty()) return;
  if (DBusConnection* manager = ConnectManager(socket)) {
    CallManager(manager, "Reload", nullptr, false);
    Disconnect(manager);
  }
  for (const auto& [method, unit] : calls) {
    if (DBusConnection* manager = ConnectManager(socket)) {
      CallManager(manager, method, unit, true);
      Disconnect(manager);
    }
  }
}

std::string SocketsLink(const std::string& folder) {
  return folder + "/sockets.target.wants/" + kFeedSocketUnit;
}

// systemd reads a link-local address's interface after the port
// ("[fe80::1]:9075%eth0"), never inside the brackets as a URL writes it
// ("[fe80::1%eth0]:9075", which it refuses). Unit text: % doubled.
std::string ListenStreamOf(const std::string& listen) {
  const std::size_t percent = listen.find('%');
  const std::size_t close = listen.find(']');
  std::string value = listen;
  if (listen.front() == '[' && percent != std::string::npos && close != std::string::npos &&
      percent < close) {
    value = listen.substr(0, percent) + listen.substr(close) + listen.substr(percent, close - percent);
  }
  return Replace(value, "%", "%%");
}

// ListenStream='s value back from a socket unit, as ListenStreamOf was given it.
bool ReadListenStream(const std::string& socketPath, std::string* listen) {
  std::string text;
  if (!ReadFileText(socketPath, &text)) return false;
  const std::string key = "\nListenStream=";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return false;
  const std::size_t end = text.find('\n', at + key.size());
  std::string value = Replace(text.substr(at + key.size(), end - at - key.size()), "%%", "%");
  const std::size_t close = value.find(']');
  const std::size_t percent = value.rfind('%');
  if (value.front() == '[' && close != std::string::npos && percent != std::string::npos &&
      percent > close) {
    value = value.substr(0, close) + value.substr(percent) + value.substr(close, percent - close);
  }
  *listen = value;
  return true;
}

}  // namespace

ScheduleStatus ReadUserSchedule(const ScheduleSetup& setup) {
  ScheduleStatus status;
  status.delayMinutes = 15;  // RandomizedDelaySec of desktop/systemd/kestrin-update.timer.in
  status.why = WhyUnavailable();
  status.available = status.why.empty();
  const std::string folder = UserUnitFolder(setup);
  if (folder.empty()) {
    if (status.available) status.why = "找不到用户的 systemd 单元文件夹（没有设置 HOME）";
    status.available = false;
    return status;
  }
  std::error_code error;
  // A link whose unit is gone (the package removed) enables nothing.
  const std::string timer = EffectiveUnit(setup, folder, kScheduleTimerUnit);
  status.present = fs::is_symlink(WantsLink(folder), error) && fs::exists(WantsLink(folder), error) &&
                   !timer.empty() && ReadTimerTime(timer, &status.time);
  return status;
}

ScheduleStatus SyncUserSchedule(bool wanted, ScheduleTime time, const ScheduleSetup& setup) {
  const std::string folder = UserUnitFolder(setup);
  const std::string program = ProgramPath(setup);
  if (folder.empty()) return ReadUserSchedule(setup);
  bool changed = false;
  std::error_code error;
  if (wanted) {
    // The caller parses the hour strictly; a unit that systemd refuses is
    // never written.
    if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59) {
      ScheduleStatus status = ReadUserSchedule(setup);
      status.available = false;
      status.why = "检查时间无效";
      return status;
    }
    if (program.empty() || access(program.c_str(), X_OK) != 0 || !SystemdTakesPath(program)) {
      ScheduleStatus status = ReadUserSchedule(setup);
      status.available = false;
      Text shown;
      if (!Utf8ToText(program, &shown)) shown = "?";
      status.why = ConcatText(program.empty() || access(program.c_str(), X_OK) != 0
                                  ? "找不到 kestrin-cli："
                                  : "systemd 不接受含引号或反斜杠的程序路径：",
                              shown);
      return status;
    }
    fs::create_directories(folder + "/timers.target.wants", error);
    std::string timerFile;
    const struct {
      const char* unit;
      std::string text;
    } units[] = {
        {kScheduleServiceUnit, Replace(FromU8(schedule_units::kService), "@KESTRIN_CLI@", ExecPath(program))},
        {kScheduleTimerUnit, Replace(FromU8(schedule_units::kTimer), "@KESTRIN_SCHEDULE_TIME@", TimeText(time))},
    };
    for (const auto& [unit, text] : units) {
      const std::string own = folder + "/" + unit;
      // The package's copy when it says the same (08:00, the installed
      // program); otherwise the user's own, which wins over it.
      std::string path = PackagedCopy(setup, unit, text);
      if (!path.empty()) {
        RemovePath(own, &changed);
      } else if (WriteFileText(own, text, &changed)) {
        path = own;
      }
      if (unit == std::string(kScheduleTimerUnit)) timerFile = path;
    }
    const std::string link = WantsLink(folder);
    if (!timerFile.empty() && fs::read_symlink(link, error) != timerFile) {
      fs::remove(link, error);
      fs::create_symlink(timerFile, link, error);
      changed = true;
    }
  } else {
    RemovePath(WantsLink(folder), &changed);
    RemovePath(folder + "/" + kScheduleTimerUnit, &changed);
    RemovePath(folder + "/" + kScheduleServiceUnit, &changed);
  }
  // Only the user's own folder is the manager's business (tests name another).
  if (changed && setup.unitFolder.empty()) TellManager(wanted);
  return ReadUserSchedule(setup);
}


FeedScheduleStatus ReadFeedSchedule(const ScheduleSetup& setup) {
  FeedScheduleStatus status;
  status.why = WhyUnavailable();
  status.available = status.why.empty();
  const std::string folder = UserUnitFolder(setup);
  if (folder.empty()) {
    if (status.available) status.why = "找不到用户的 systemd 单元文件夹（没有设置 HOME）";
    status.available = false;
    return status;
  }
  std::error_code error;
  const std::string socket = EffectiveUnit(setup, folder, kFeedSocketUnit);
  status.present = fs::is_symlink(SocketsLink(folder), error) &&
                   fs::exists(SocketsLink(folder), error) && !socket.empty() &&
                   !EffectiveUnit(setup, folder, kFeedServiceUnit).empty() &&
                   ReadListenStream(socket, &status.listen);
  return status;
}

FeedScheduleStatus RepairFeedSchedule(const std::string& listen, const ScheduleSetup& setup) {
  const std::string folder = UserUnitFolder(setup);
  const std::string program = ProgramPath(setup);
  if (folder.empty()) return ReadFeedSchedule(setup);
  // The caller gives a checked address; a line break or a space would make
  // another line or another address of the unit.
  if (listen.empty() || listen.find_first_of(" \t\r\n") != std::string::npos) {
    FeedScheduleStatus status = ReadFeedSchedule(setup);
    status.available = false;
    status.why = "手机收听的地址无效";
    return status;
  }
  if (program.empty() || access(program.c_str(), X_OK) != 0 || !SystemdTakesPath(program)) {
    FeedScheduleStatus status = ReadFeedSchedule(setup);
    status.available = false;
    Text shown;
    if (!Utf8ToText(program, &shown)) shown = "?";
    status.why = ConcatText(program.empty() || access(program.c_str(), X_OK) != 0
                                ? "找不到 kestrin-cli："
                                : "systemd 不接受含引号或反斜杠的程序路径：",
                            shown);
    return status;
  }
  bool changed = false;
  std::error_code error;
  fs::create_directories(folder + "/sockets.target.wants", error);
  std::string socketFile;
  const struct {
    const char* unit;
    std::string text;
  } units[] = {
      {kFeedServiceUnit,
       Replace(FromU8(schedule_units::kFeedService), "@KESTRIN_CLI@", ExecPath(program))},
      {kFeedSocketUnit, Replace(FromU8(schedule_units::kFeedSocket), "@KESTRIN_FEED_LISTEN@",
                                ListenStreamOf(listen))},
  };
  for (const auto& [unit, text] : units) {
    const std::string own = folder + "/" + unit;
    std::string path = PackagedCopy(setup, unit, text);
    if (!path.empty()) {
      RemovePath(own, &changed);
    } else if (WriteFileText(own, text, &changed)) {
      path = own;
    }
    if (unit == std::string(kFeedSocketUnit)) socketFile = path;
  }
  const std::string link = SocketsLink(folder);
  if (!socketFile.empty() && fs::read_symlink(link, error) != socketFile) {
    fs::remove(link, error);
    fs::create_symlink(socketFile, link, error);
    changed = true;
  }
  // A server still on the old address ends; the socket listens anew.
  if (changed && setup.unitFolder.empty()) {
    TellManagerCalls({{"StopUnit", kFeedServiceUnit}, {"RestartUnit", kFeedSocketUnit}});
  }
  return ReadFeedSchedule(setup);
}

FeedScheduleStatus RemoveFeedSchedule(const ScheduleSetup& setup) {
  const std::string folder = UserUnitFolder(setup);
  if (folder.empty()) return ReadFeedSchedule(setup);
  bool changed = false;
  RemovePath(SocketsLink(folder), &changed);
  RemovePath(folder + "/" + kFeedSocketUnit, &changed);
  RemovePath(folder + "/" + kFeedServiceUnit, &changed);
  if (changed && setup.unitFolder.empty()) {
    TellManagerCalls({{"StopUnit", kFeedSocketUnit}, {"StopUnit", kFeedServiceUnit}});
  }
  return ReadFeedSchedule(setup);
}

}  // namespace kestrin
