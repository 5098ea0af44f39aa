// kestrin.exe --update: the daily check the scheduled task runs. It shows
// nothing (kestrin.exe is a GUI-subsystem program, so no console comes up
// either): the followed books are checked on a worker while this thread
// runs what the job posts; each book's line goes to update.log, and each
// book that earns one gets a notice (job/follow_schedule.h).
#pragma once

#include <cstdint>

#include "host/settings_path.h"
#include "job/follow_check.h"
#include "text/text.h"

namespace kestrin {

// Past this size update.log becomes update.log.1 (the one before goes).
inline constexpr std::int64_t kUpdateLogLimit = 256 * 1024;
inline constexpr char kUpdateLogName[] = "update.log";

struct UnattendedUpdate {
  SettingsLocation settings;  // kestrin.ini; an empty folder: the user's (UserSettingsLocation)
  Text logFolder;             // empty: %LOCALAPPDATA%\Kestrin
  FollowCheckOptions check;   // the test variant's site and delays
};

// 0 when every book was checked (with or without news), 1 when a check or
// the list failed.
int RunUnattendedUpdate(const UnattendedUpdate& setup);

// kestrin.exe --serve: the phone feed's server that the logon task runs,
// with no window and no console, serving until the session ends or the
// task is stopped; its requests and failures go to serve.log beside
// update.log (host/serve_log.h), the token never. 1 when it cannot serve
// (the feed off, the address not this computer's).
int RunUnattendedServe(const UnattendedUpdate& setup);

// %LOCALAPPDATA%\Kestrin; empty when the system names no such folder.
Text UpdateLogFolder();

}  // namespace kestrin
