// The daily check of the followed books, kept by the operating system for
// the current user, never by a resident process of ours:
//
//   Linux: a systemd user timer and its service, kestrin-update.timer and
//     kestrin-update.service. The timer fires daily at the chosen hour
//     (OnCalendar, Persistent=true so that a missed run happens at the next
//     start, RandomizedDelaySec=15min); the service runs
//     "kestrin-cli --update --notify". Enabled means the link in
//     timers.target.wants of the user's unit folder. An installed package
//     ships both units in /usr/lib/systemd/user/ without enabling them; a
//     build tree writes its own into the user's unit folder.
//   Windows: a per-user Task Scheduler task, kScheduleTaskName, registered
//     through ITaskService with the interactive token: daily at the hour,
//     StartWhenAvailable, not stopped or skipped on battery, IgnoreNew; it
//     runs "kestrin.exe --update" (no window, no console).
//
// SyncUserSchedule makes the system agree with the list: present when
// something is followed, absent otherwise, at the chosen hour. Every start of
// the window and every follow or unfollow calls it, so that a timer or task
// removed by hand comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "text/text.h"

namespace kestrin {

// The Windows task's name (code page 936).
inline constexpr char kScheduleTaskName[] = "Kestrin 更新关注的书";
// The Linux units' names.
inline constexpr char kScheduleTimerUnit[] = "kestrin-update.timer";
inline constexpr char kScheduleServiceUnit[] = "kestrin-update.service";

// The hour of the daily check: [follow] time=HH:MM in kestrin.ini.
struct ScheduleTime {
  int hour = 8;
  int minute = 0;
};

struct ScheduleSetup {
  // The program the schedule runs, as an absolute path: kestrin-cli on
  // Linux, kestrin.exe on Windows. Empty: the one beside this program (a
  // build tree) or the installed one.
  Text program;
  // Tests: the folder that stands for the user's systemd unit folder
  // (Linux; empty: $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user).
  Text unitFolder;
  // Tests: the folder that stands for the package's units (Linux; empty:
  // /usr/lib/systemd/user and /usr/local/lib/systemd/user).
  Text packagedUnitFolder;
  // Tests: sees the task's XML as it is registered (Windows), since wine's
  // Task Scheduler keeps no triggers or actions.
  std::function<void(const Text& xml)> recordTaskXml;
};

struct ScheduleStatus {
  // The system offers a schedule (systemd and a user manager or at least its
  // unit folder; the Task Scheduler service). false: `why` says, in one line
  // a person can read, and following works by hand only.
  bool available = false;
  Text why;
  bool present = false;  // the timer is enabled / the task is registered
  ScheduleTime time;     // the hour it stands at, when present
  // Each run starts at the hour plus a random delay of up to this long
  // (the timer's RandomizedDelaySec on Linux; the task has none).
  int delayMinutes = 0;
};

// Makes the schedule present at `time` when `wanted`, absent otherwise, and
// says how it stands afterwards. Idempotent: a schedule already as wanted is
// left alone.
ScheduleStatus SyncUserSchedule(bool wanted, ScheduleTime time, const ScheduleSetup& setup = {});

// How the schedule stands now, changing nothing.
ScheduleStatus ReadUserSchedule(const ScheduleSetup& setup = {});

// ---- The phone feed's server, run by the system on demand ----
//
//   Linux: a systemd user socket, kestrin-feed.socket (ListenStream= the
//     listen address, FreeBind=yes so that a LAN address may come up later),
//     and kestrin-feed.service running "kestrin-cli --serve", which takes the
//     socket from LISTEN_FDS and exits when idle. Enabled means the link in
//     sockets.target.wants. Written, linked and repaired as the timer is.
//   Windows: a per-user task, kFeedTaskName, at logon, running
//     "kestrin.exe --serve" (no window, no console); started at once when
//     registered, as nothing else would start it before the next logon.

inline constexpr char kFeedTaskName[] = "Kestrin 手机收听";
inline constexpr char kFeedSocketUnit[] = "kestrin-feed.socket";
inline constexpr char kFeedServiceUnit[] = "kestrin-feed.service";

struct FeedScheduleStatus {
  bool available = false;  // as ScheduleStatus's
  Text why;
  bool present = false;  // the socket is enabled / the task is registered
  std::string listen;    // the address it listens on (Linux), as given to RepairFeedSchedule
};

// Makes the server's socket (or task) present for `listen`, as kestrin.ini's
// [feed] listen= gives it ("192.168.1.20:9075", "[fe80::1%eth0]:9075").
// Idempotent; a unit or task removed or changed by hand comes back.
FeedScheduleStatus RepairFeedSchedule(const std::string& listen, const ScheduleSetup& setup = {});
// Removes them: the feed turned off, the program uninstalled.
FeedScheduleStatus RemoveFeedSchedule(const ScheduleSetup& setup = {});
FeedScheduleStatus ReadFeedSchedule(const ScheduleSetup& setup = {});

}  // namespace kestrin
