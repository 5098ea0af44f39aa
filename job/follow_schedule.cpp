/*
 * Reads and writes the daily check time kept in the settings file, finds the next local moment
 * that time falls on, and keeps the user schedule in step with whether any book is followed. After
 * each check of a followed book, a notice is sent for new episodes or for a failing run that has
 * lasted long enough. The failing run is marked as noticed only once its notice went out.
 * RunUnattendedCheck runs UpdateFollowedBooks on a worker, counts its outcomes book by book, and
 * then waits for notice clicks unless the run was stopped.
 */
#include "job/follow_schedule.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "host/files.h"
#include "host/ini_file.h"
#include "job/worker_run.h"

namespace kestrin {
namespace {

// The timer starts up to 15 minutes late (its random delay), so the third
// day's check may come a little short of three days after the first failure.
constexpr std::int64_t kScheduleAllowance = 3600;

// Reads text[at] and text[at + 1] as two decimal digits, so the caller must make sure both exist.
// Over the limit, *value is still written but false is returned: "24" with limit 23 stores 24 and
// fails.
bool TwoDigits(const Text& text, int at, int limit, int* value) {
  const char tens = text[at], ones = text[at + 1];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return false;
  *value = (tens - '0') * 10 + (ones - '0');
  return *value <= limit;
}

// The local calendar fields of a moment; std::localtime shares one buffer.
std::tm LocalFields(std::int64_t when) {
  static std::mutex shared;
  std::lock_guard<std::mutex> lock(shared);
  const std::time_t moment = static_cast<std::time_t>(when);
  const std::tm* fields = std::localtime(&moment);
  // A failed conversion gives all-zero fields instead of a null pointer.
  return fields != nullptr ? *fields : std::tm{};
}

}  // namespace

// The length is checked first, so indexes 0 to 4 are in range. "7:30" fails on its length and
// "23:60" on the minute limit. *time is written only on success.
bool ParseScheduleTime(const Text& text, ScheduleTime* time) {
  ScheduleTime parsed;
  if (text.size() != 5 || text[2] != ':' || !TwoDigits(text, 0, 23, &parsed.hour) ||
      !TwoDigits(text, 3, 59, &parsed.minute)) {
    return false;
  }
  *time = parsed;
  return true;
}

Text ScheduleTimeText(ScheduleTime time) {
  char text[8];
  // %02d pads each field: hour 7, minute 5 gives "07:05".
  std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
  return text;
}

bool LoadScheduleTime(const SettingsLocation& settings, ScheduleTime* time, Text* problem) {
  *time = ScheduleTime{};
  if (settings.folder.empty()) return true;
  const IniLoad load = LoadIniFile(JoinPath(settings.folder, settings.name));
  const std::optional<std::string> value =
      load.state == IniLoadState::kRead ? load.file.Get(kFollowSection, kFollowTimeKey) : std::nullopt;
  // No file, an unreadable file or no key keeps the default and counts as fine. A malformed value
  // returns false, and *time stays at the default because ParseScheduleTime writes only on
  // success; the problem names that default as the time used.
  if (!value || ParseScheduleTime(*value, time)) return true;
  *problem = ConcatText(settings.name, " 中的 [follow] time=", *value, " 不是 HH:MM，按 ",
                        ScheduleTimeText(*time), " 检查");
  return false;
}

bool SaveScheduleTime(const SettingsLocation& settings, ScheduleTime time) {
  // Without a settings folder nothing is written and false is returned.
  return !settings.folder.empty() &&
         SetIniValue(settings.folder, settings.name, kFollowSection, kFollowTimeKey, ScheduleTimeText(time));
}

ScheduleStatus RepairSchedule(const SettingsLocation& settings, const ScheduleSetup& setup) {
  FollowList list;
  // Read only: a malformed list is set aside where it is reported. A list
  // that cannot be read keeps the schedule as it stands: it is not
  // "nothing followed".
  if (!ReadFollowList({settings.folder, kFollowingFileName}, &list)) return ReadUserSchedule(setup);
  ScheduleTime time;
  Text problem;
  LoadScheduleTime(settings, &time, &problem);
  // The schedule is wanted only while at least one book is followed. A problem loading the time is
  // ignored here, and the default time is used.
  return SyncUserSchedule(!list.books.empty(), time, setup);
}

std::int64_t NextScheduledCheck(ScheduleTime time, std::int64_t now) {
  std::tm fields = LocalFields(now);
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = 0;
  fields.tm_isdst = -1;  // whatever holds on that day
  // mktime normalizes the fields in place, which is why the hour and minute are set again before
  // the second call.
  std::int64_t next = static_cast<std::int64_t>(std::mktime(&fields));
  // A time at or before now moves to the next day. With now at 14:00 and a time of 09:30, today's
  // 09:30 has passed, so tomorrow's 09:30 is returned.
  if (next <= now) {
    fields.tm_mday += 1;  // mktime carries it into the next month or year
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_isdst = -1;
    next = static_cast<std::int64_t>(std::mktime(&fields));
  }
  return next;
}

Text LocalTimeText(std::int64_t when) {
  const std::tm fields = LocalFields(when);
  char text[32];
  std::snprintf(text, sizeof text, "%d月%d日 %02d:%02d", fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                fields.tm_min);
  return text;
}

Text ScheduleLine(const ScheduleStatus& status, int followed, std::int64_t now) {
  // With no book followed there is no line to show.
  if (followed <= 0) return {};
  if (!status.available) return ConcatText("自动检查不可用：", status.why, "；请手动检查");
  if (!status.present) return "自动检查未设置；打开 Kestrin 窗口即可恢复";
  // The random-delay part is shown only for a positive delay.
  const Text delay = status.delayMinutes > 0 ? ConcatText("，随后 ", ToText(status.delayMinutes), " 分钟内") : Text();
  return ConcatText("下次自动检查：", LocalTimeText(NextScheduledCheck(status.time, now)), "（每天 ",
                    ScheduleTimeText(status.time), delay, "）");
}

FollowNotice DecideFollowNotice(const FollowedBook& book, const FollowCheck& check, std::int64_t now) {
  FollowNotice notice;
  if (check.outcome == FollowOutcome::kNew && !check.fetched.empty()) {
    notice.send = true;
    notice.body = check.line;
  } else if (IsFollowFailure(check.outcome) && book.failingSince > 0 && !book.failureNoticed &&
             now - book.failingSince + kScheduleAllowance >= kFailureNoticeAfter) {
    notice.send = true;
    notice.marksFailure = true;
    notice.body = ConcatText(book.title.empty() ? book.address : book.title, "：自 ",
                             LocalTimeText(book.failingSince), " 起检查一直失败（", book.lastError, "）");
  }
  return notice;
}

bool NotifyFollowCheck(const SettingsLocation& following, const FollowedBook& book, const FollowCheck& check,
                       std::int64_t now, const std::function<bool(const Notice&)>& send) {
  const FollowNotice notice = DecideFollowNotice(book, check, now);
  if (!notice.send) return false;
  const Notice shown{kNoticeTitle, notice.body, book.folder};
  if (!(send ? send(shown) : SendNotice(shown))) return false;  // no server: said at the next check
  // The failure is marked only after the send succeeded, so an unsent notice is tried again at the
  // next check.
  if (notice.marksFailure) {
    Text problem;
    ChangeList(
        following,
        [&](FollowList* list) {
          FollowedBook* stored = FindFollowed(list, book.address);
          // Only the failing run that was said: a book followed again or
          // recovered meanwhile keeps its own state.
          if (stored == nullptr || stored->failingSince != book.failingSince) return false;
          stored->failureNoticed = true;
          return true;
        },
        &problem);
  }
  return true;
}

UnattendedEnd RunUnattendedCheck(ControlStore& store, const UnattendedCheck& check,
                                 StopSignal* stop) {
  UnattendedEnd end;
  RunOnWorker(
      store,
      [&] {
        UpdateFollowedBooks(
            check.following, check.options,
            [&](const FollowedBook& book, const FollowCheck& done) {
              // The counts and notices happen per book inside the callback, and the clock is read
              // again for each book.
              ++end.checked;
              if (done.outcome == FollowOutcome::kNew) ++end.news;
              if (IsFollowFailure(done.outcome)) ++end.failed;
              if (check.notify) {
                const std::int64_t now = check.options.now
                                             ? check.options.now()
                                             : static_cast<std::int64_t>(std::time(nullptr));
                NotifyFollowCheck(check.following, book, done, now, check.send);
              }
              if (check.onBook) check.onBook(book, done);
            },
            &end.problem);
      },
      stop);
  // Only the stop signal shows a stop, so a run with a null stop is never reported as stopped.
  end.stopped = stop != nullptr && stop->StopRequested();
  // A click reaches only a process that is still there.
  if (check.notify && !end.stopped) AwaitNoticeClicks(kNoticeClickWaitMs);
  return end;
}

}  // namespace kestrin
