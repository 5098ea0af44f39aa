// The followed books' daily check and what it tells the listener, decided
// once for kestrin-cli, the window and the Windows kestrin.exe --update.
//
// The hour is one setting, [follow] time=HH:MM in kestrin.ini (default
// 08:00). The schedule itself belongs to the system (desktop/user_schedule.h);
// RepairSchedule makes it agree with the list of followed books.
#pragma once

#include <cstdint>
#include <functional>

#include "desktop/notice.h"
#include "desktop/user_schedule.h"
#include "host/control_store.h"
#include "host/settings_path.h"
#include "host/stop_signal.h"
#include "job/follow_check.h"
#include "job/followed_books.h"
#include "text/text.h"

namespace kestrin {

inline constexpr char kFollowSection[] = "follow";
inline constexpr char kFollowTimeKey[] = "time";

// "HH:MM", strictly: two digits each, hours 00-23, minutes 00-59. false
// (and *time untouched) for anything else ("8:00", "24:00", " 08:00").
bool ParseScheduleTime(const Text& text, ScheduleTime* time);
// "08:00".
Text ScheduleTimeText(ScheduleTime time);

// [follow] time of the settings file at `settings` (kestrin.ini): 08:00
// when the file or the key is missing; false with *problem when the value
// is there but no HH:MM (the default is then used).
bool LoadScheduleTime(const SettingsLocation& settings, ScheduleTime* time, Text* problem);
// Writes [follow] time, keeping every other key of the file.
bool SaveScheduleTime(const SettingsLocation& settings, ScheduleTime time);

// Makes the system's schedule agree with the list beside `settings`:
// present when a book is followed, absent otherwise, at [follow] time. Every
// start of the window and every follow, unfollow and change of the hour
// calls it, so a timer or task removed by hand comes back.
ScheduleStatus RepairSchedule(const SettingsLocation& settings, const ScheduleSetup& setup = {});

// When the daily check at `time` comes next after `now` (local time),
// seconds since 1970, not counting the system's random delay.
std::int64_t NextScheduledCheck(ScheduleTime time, std::int64_t now);
// A moment as the listener reads it, in local time: "12月14日 08:00".
Text LocalTimeText(std::int64_t when);

// One line on the schedule, for kestrin-cli --following and the list of
// followed books: "下次自动检查：12月14日 08:00（每天 08:00，随后 15 分钟内）"
// (Linux's timer delays each run by up to 15 minutes; the Windows task runs
// at the hour: "（每天 08:00）"),
// or why there is none ("自动检查不可用：<why>；请手动检查"). `followed`: how
// many books are followed (none: no line, empty).
Text ScheduleLine(const ScheduleStatus& status, int followed, std::int64_t now);

// A book whose checks have failed this long gets one notice.
inline constexpr std::int64_t kFailureNoticeAfter = 3 * 24 * 3600;

struct FollowNotice {
  bool send = false;
  Text body;                  // "三体：新增 3 集（第 501–503 集）", or since when it fails
  bool marksFailure = false;  // sending it sets the book's failureNoticed
};

// What a check of `book` (its fields as the check left them) tells the
// listener: new episodes, one notice; a failing run that has reached
// kFailureNoticeAfter, one notice saying since when, then none until the
// book recovers (a success clears failureNoticed); anything else, nothing.
FollowNotice DecideFollowNotice(const FollowedBook& book, const FollowCheck& check, std::int64_t now);

// After each book of a check that notifies (kestrin-cli --update --notify,
// kestrin.exe --update, the window's 立即检查 when it is not in front): sends
// the notice the check earned through `send` (empty: SendNotice) and, for a
// failure notice that went out, records failureNoticed in the list at
// `following`, so that it is said once a failing run. true: a notice went.
bool NotifyFollowCheck(const SettingsLocation& following, const FollowedBook& book, const FollowCheck& check,
                       std::int64_t now, const std::function<bool(const Notice&)>& send = {});

// A check that notifies ends once its notices are gone from the screen or
// after this long, so that a click on one still opens the book's folder.
inline constexpr int kNoticeClickWaitMs = 8000;

struct UnattendedCheck {
  SettingsLocation following;  // the list
  FollowCheckOptions options;
  bool notify = false;  // a notice per book that earns one, then kNoticeClickWaitMs for a click
  std::function<bool(const Notice&)> send;  // empty: SendNotice
  // After each book (its notice sent): the front end prints or logs its line.
  // On the worker thread.
  std::function<void(const FollowedBook&, const FollowCheck&)> onBook;
};

struct UnattendedEnd {
  int checked = 0;
  int news = 0;    // books with new episodes
  int failed = 0;  // IsFollowFailure
  Text problem;    // the list could not be read or written
  bool stopped = false;
};

// kestrin-cli --update and the Windows kestrin.exe --update: every followed
// book checked on a worker (job/worker_run.h) while this thread, which made
// `store`, runs what the job posts; `stop` (may be null) ends it early.
UnattendedEnd RunUnattendedCheck(ControlStore& store, const UnattendedCheck& check,
                                 StopSignal* stop);

}  // namespace kestrin
