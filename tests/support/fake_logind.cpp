#include "tests/support/fake_logind.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrin::testsupport {
namespace {

// The first line the daemon prints: its address.
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

FakeLogind::FakeLogind() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its notices
  // The session bus's rules: anyone may own any name.
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                  const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return;
  }
  daemon_ = pid;
  address_ = ReadLine(out[0]);
  close(out[0]);
  if (address_.empty()) return;

  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_connection_open_private(address_.c_str(), &error);
  if (bus == nullptr || !dbus_bus_register(bus, &error) ||
      dbus_bus_request_name(bus, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
          DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    dbus_error_free(&error);
    if (bus != nullptr) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
    return;
  }
  started_ = true;
  server_ = std::thread([this, bus] { Serve(bus); });
}

FakeLogind::~FakeLogind() {
  stopping_ = true;
  if (server_.joinable()) server_.join();
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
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
      if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit") &&
          dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode,
                                DBUS_TYPE_INVALID) &&
          pipe2(ends, O_CLOEXEC) == 0) {
        log_.Record(std::string("Inhibit(") + what + ", " + who + ", " + why + ", " + mode + ")");
        reply = dbus_message_new_method_return(message);
        dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);
        close(ends[1]);  // the message holds a copy of its own
        held.push_back(ends[0]);
      } else if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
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
      if (poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0) {
        close(*it);
        it = held.erase(it);
        log_.Record("released");
      } else {
        ++it;
      }
    }
  }
  for (int fd : held) close(fd);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

}  // namespace kestrin::testsupport
