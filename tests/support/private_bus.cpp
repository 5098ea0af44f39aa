/*
 * Runs a throwaway dbus-daemon for tests. StartPrivateBus writes the daemon's config to a
 * temporary file, spawns the daemon with stdout on a pipe, reads the first printed line as the bus
 * address and returns the pid. StopPrivateBus terminates and reaps that pid. ConnectOwning uses
 * the address to open a private connection, register it and claim a name outright.
 */
#include "tests/support/private_bus.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrin::testsupport {
namespace {

// The first line the daemon prints: its address.
std::string ReadLine(int fd) {
  // Reads one byte at a time so nothing past the newline is taken from the pipe; end of file stops
  // the read early, possibly with an empty line.
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

int StartPrivateBus(std::string* address) {
  // The session bus's rules without its service folders: a name nobody owns
  // stays unowned, rather than starting whatever notification daemon or
  // other service this machine has installed.
  char config[] = "/tmp/kestrin-test-bus-XXXXXX";
  // mkstemp rewrites the XXXXXX in place, so config then names the file it created, which the
  // option and every unlink below use.
  const int file = mkstemp(config);
  if (file < 0) return -1;
  const std::string rules =
      "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  const bool written = write(file, rules.data(), rules.size()) == static_cast<ssize_t>(rules.size());
  close(file);
  const std::string configOption = std::string("--config-file=") + config;
  int out[2];
  if (!written || pipe2(out, O_CLOEXEC) != 0) {
    unlink(config);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its notices
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configOption.c_str()),
                  const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets ReadLine see end of file if the daemon exits without
  // printing anything.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    unlink(config);
    return -1;
  }
  *address = ReadLine(out[0]);  // printed once the rules are read
  close(out[0]);
  unlink(config);
  return pid;
}

void StopPrivateBus(int pid) {
  // Guards against the -1 from a failed start, since kill with -1 signals every process the caller
  // may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

void* ConnectOwning(const std::string& address, const char* name) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
  // DO_NOT_QUEUE makes the request fail at once if another connection already holds the name, so
  // only PRIMARY_OWNER counts as success.
  if (bus == nullptr || !dbus_bus_register(bus, &error) ||
      dbus_bus_request_name(bus, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
          DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    dbus_error_free(&error);
    if (bus != nullptr) {
      // A private libdbus connection must be closed before its last reference is dropped.
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
    return nullptr;
  }
  return bus;
}

}  // namespace kestrin::testsupport
