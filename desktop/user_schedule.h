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

}  // namespace kestrin
