/*
 * Implements the follow verbs: following and fetching books, the unattended update of every
 * followed book, listing the list, unfollowing, and setting the daily check time. Any change to
 * the list or to the hour goes through FollowListChanged. That call repairs the daily schedule and
 * prints when the next check comes. Output is human text through SayLine and PrintLine or, with
 * --json, JSON built by hand per book. Problems with the list or the settings file give
 * kExitFailed. A stopped update gives kExitStopped.
 */
#include "cli/follow_verbs.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include "cli/book_report.h"
#include "desktop/notice.h"
#include "host/files.h"
#include "host/folder_lock.h"
#include "host/text_encoding.h"
#include "job/book_file_plan.h"
#include "job/follow_check.h"
#include "job/follow_schedule.h"
#include "job/followed_books.h"
#include "job/worker_run.h"
#include "text/json.h"

namespace kestrin::cli {
namespace {

// kestrin.ini beside the list.
SettingsLocation SettingsOf(const Plan& plan) { return {plan.following.folder, kSettingsFileName}; }

// Any load problem is ignored here; the count is whatever books were loaded, or 0 if none.
int FollowedCount(const Plan& plan) {
  FollowList list;
  Text problem;
  LoadFollowList(plan.following, &list, &problem);
  return static_cast<int>(list.books.size());
}

// The list was changed by a follow or an unfollow, or the hour: the daily
// schedule is made to agree with it, and the next check said.
void FollowListChanged(const Plan& plan, Console& console) {
  // The schedule is repaired first, then described using its status, the number of followed books
  // and the current time.
  const ScheduleStatus status = RepairSchedule(SettingsOf(plan), plan.schedule);
  const Text line = ScheduleLine(status, FollowedCount(plan), static_cast<std::int64_t>(std::time(nullptr)));
  if (!line.empty()) SayLine(plan, console, line);
}

// "2026-12-13 08:00" in local time; "从未" for 0.
Text LocalTime(std::int64_t seconds) {
  // A value of 0 or less means never. If local time or formatting fails, the raw number of seconds
  // is shown instead.
  if (seconds <= 0) return "从未";
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&t);
  char buffer[32];
  if (local == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", local) == 0)
    return ToText(static_cast<int>(seconds));
  return buffer;
}

// Three follow outcomes have their own names; every other outcome takes the name of the download's
// outcome.
const char* FollowOutcomeName(const FollowCheck& check) {
  switch (check.outcome) {
    case FollowOutcome::kBusy: return "busy";
    case FollowOutcome::kFolderMissing: return "folder-missing";
    case FollowOutcome::kStopped: return "stopped";
    default: return OutcomeName(check.download.outcome);
  }
}

std::string FollowJson(const FollowedBook& book, const FollowCheck& check) {
  BookReport report;
  report.url = TextToUtf8Lossy(book.address);
  report.title = TextToUtf8Lossy(book.title);
  report.count = book.episodeCount;
  report.stored = static_cast<int>(check.download.storedEpisodes.size());
  report.skipped = static_cast<int>(check.download.skippedEpisodes.size());
  report.failed = check.download.failedEpisodes;
  // Lists each episode from firstNotTried up to episodeCount; for example, 8 with a count of 10
  // gives 8, 9, 10, and 0 or less adds none.
  for (long long n = check.download.firstNotTried;
       n > 0 && n <= check.download.episodeCount; ++n) {
    report.notTried.push_back(static_cast<int>(n));
  }
  report.folder = TextToUtf8Lossy(book.folder);
  report.outcome = FollowOutcomeName(check);
  report.m4bAsked = book.m4b;
  report.m4b = TextToUtf8Lossy(check.bookFile);
  // An m4b error is reported only when the check failed yet the download was complete and no book
  // file exists, which means the failure was in the book file.
  if (check.outcome == FollowOutcome::kFailed && check.bookFile.empty() &&
      check.download.outcome == BookOutcome::kComplete) {
    report.m4bError = TextToUtf8Lossy(book.lastError);
  }
  report.newAsked = true;
  report.fresh = check.fetched;
  return BookJson(report);
}

// 0 or less becomes JSON null.
std::string TimeJson(std::int64_t seconds) {
  return seconds > 0 ? std::to_string(seconds) : std::string("null");
}

// Empty text becomes JSON null.
std::string TextJson(const Text& text) {
  return text.empty() ? std::string("null") : JsonString(TextToUtf8Lossy(text));
}

}  // namespace

// Follows and fetches each URL in order until a stop, sharing one ConsoleRun and one tally across
// all books.
int RunFollow(Plan* plan, Console& console, StopSignal& stop) {
  Tally tally;
  bool changed = false;
  ConsoleRun run(plan, &console);
  for (std::size_t i = 0; i < plan->bookUrls.size() && !stop.StopRequested(); ++i) {
    FollowRequest request;
    request.book.address = plan->bookUrls[i];
    request.book.pauseSeconds = ToInteger(plan->args.pause);
    request.book.retry = plan->args.retries > 0;
    request.book.m4b = plan->args.m4b;
    request.book.skipIntro = plan->args.skipIntro;
    request.book.skipOutro = plan->args.skipOutro;
    // The stored folder is kept only when no --output was given.
    request.keepStoredFolder = plan->args.output.empty();
    request.onBookPage = [plan, &console](const FollowEnd& sofar) {
      if (sofar.followed) SayLine(*plan, console, sofar.line);
    };
    BookEnd end;
    bool fetched = false;
    // FollowAndFetch calls the lambda only if it fetches, so fetched tells the two paths apart
    // afterwards.
    const FollowEnd follow = FollowAndFetch(
        plan->following, request, plan->options, [&](const BookDownloadOptions& options) {
          fetched = true;
          end = RunBook(*plan, i, options, run.store(), stop, console, run.printing());
          FollowFetch fetch;
          fetch.result = end.result;
          if (end.bookFileRefused) fetch.bookFileError = end.bookFileError;
          fetch.bookFileStopped = end.bookFileStopped;
          return fetch;
        });
    if (!follow.listProblem.empty())
      console.PrintError("kestrin-cli: " + TextToUtf8Lossy(follow.listProblem));
    // Not fetched means another run holds the folder; such a book is not counted in the tally.
    if (!fetched) {
      // Another run holds its folder: the options are kept, nothing fetched.
      changed = changed || follow.followed;
      SayLine(*plan, console, follow.line);
      continue;
    }
    if (!follow.followed) {
      if (!follow.problem.empty())
        console.PrintError("kestrin-cli: " + TextToUtf8Lossy(follow.problem));
      // Not followed: the book failed whatever its episodes did.
      if (end.outcome != BookOutcome::kStopped) end.outcome = BookOutcome::kBookPageFailed;
    } else {
      changed = true;
    }
    CountBook(end, &tally);
  }
  // The schedule is repaired once, at the end, and only when some book was followed.
  if (changed) FollowListChanged(*plan, console);
  return ReportBooks(*plan, tally, console);
}

int RunUpdate(Plan* plan, Console& console, StopSignal& stop) {
  // The run is held by pointer so it can be destroyed at run.reset() before the closing status
  // lines are printed.
  auto run = std::make_unique<ConsoleRun>(plan, &console);
  *run->printing() = false;  // one line a book, not the job's lines

  UnattendedCheck check;
  check.following = plan->following;
  check.options.base = plan->options;
  check.notify = plan->args.notify;
  // A book-file progress bar is wired up only when stderr is a terminal.
  if (StderrIsTerminal()) {
    check.options.bookFileProgress = [&console](std::int64_t written, std::int64_t total) {
      console.Progress(written, total);
    };
  }
  check.onBook = [&](const FollowedBook& book, const FollowCheck& done) {
    // The progress line is cleared before each book's line so the two do not mix.
    console.ClearProgress();
    console.PrintLine(plan->args.json ? FollowJson(book, done) : TextToUtf8Lossy(done.line));
  };
  const UnattendedEnd end = RunUnattendedCheck(run->store(), check, &stop);
  run.reset();
  // Any failed book or list problem gives kExitFailed, but a stop overrides both with
  // kExitStopped.
  int status = end.failed > 0 ? kExitFailed : 0;
  if (!end.problem.empty()) {
    console.PrintError("kestrin-cli: " + TextToUtf8Lossy(end.problem));
    status = kExitFailed;
  }
  if (end.stopped) return kExitStopped;  // said by EndRun
  // The empty-list line appears only when nothing was checked and no problem was reported.
  if (end.checked == 0 && end.problem.empty()) SayLine(*plan, console, "没有关注的书");
  return status;
}

int ListFollowing(Plan* planned, Console& console, StopSignal&) {
  const Plan& plan = *planned;
  FollowList list;
  Text problem;
  const bool read = LoadFollowList(plan.following, &list, &problem);
  if (!problem.empty()) console.PrintError("kestrin-cli: " + TextToUtf8Lossy(problem));
  if (plan.args.json) {
    std::string out = "[";
    for (const FollowedBook& book : list.books) {
      if (out.size() > 1) out += ",";
      // skipIntro is written as the string "auto" for kAutoIntro and as a number otherwise; times
      // that are 0 or less and empty errors become null.
      out += "{\"url\":" + JsonString(TextToUtf8Lossy(book.address)) +
             ",\"title\":" + JsonString(TextToUtf8Lossy(book.title)) +
             ",\"folder\":" + JsonString(TextToUtf8Lossy(book.folder)) +
             ",\"whole\":" + std::to_string(WholeEpisodesOnDisk(book)) +
             ",\"count\":" + std::to_string(book.episodeCount) +
             ",\"pause\":" + std::to_string(book.pauseSeconds) +
             ",\"retry\":" + (book.retry ? "true" : "false") +
             ",\"m4b\":" + (book.m4b ? "true" : "false") +
             ",\"skipIntro\":" + (book.skipIntro == kAutoIntro ? "\"auto\"" : std::to_string(book.skipIntro)) +
             ",\"skipOutro\":" + std::to_string(book.skipOutro) +
             ",\"lastCheck\":" + TimeJson(book.lastCheck) +
             ",\"lastSuccess\":" + TimeJson(book.lastSuccess) +
             ",\"failingSince\":" + TimeJson(book.failingSince) +
             ",\"lastError\":" + TextJson(book.lastError) + "}";
    }
    console.PrintLine(out + "]");
    return read ? 0 : kExitFailed;
  }
  if (list.books.empty()) SayLine(plan, console, "没有关注的书");
  for (const FollowedBook& book : list.books) {
    console.PrintLine(TextToUtf8Lossy(book.title.empty() ? book.address : book.title));
    Text lines = ConcatText("  网址：", book.address, "\n  文件夹：", book.folder);
    lines += ConcatText("\n  已下载 ", ToText(WholeEpisodesOnDisk(book)), "/",
                        ToText(book.episodeCount), " 集");
    lines += ConcatText("\n  上次检查：", LocalTime(book.lastCheck), "  上次成功：",
                        LocalTime(book.lastSuccess));
    // The skip line appears only when either skip is nonzero.
    if (book.skipIntro != 0 || book.skipOutro != 0) {
      lines += ConcatText("\n  有声书跳过片头：",
                          book.skipIntro == kAutoIntro ? Text("自动") : ConcatText(ToText(book.skipIntro), " 秒"),
                          "  片尾：", ToText(book.skipOutro), " 秒");
    }
    if (!book.lastError.empty()) lines += ConcatText("\n  上次错误：", book.lastError);
    console.PrintLine(TextToUtf8Lossy(lines));
  }
  // Once, after the books: when the next check comes, or why none will.
  const Text schedule = ScheduleLine(ReadUserSchedule(plan.schedule), static_cast<int>(list.books.size()),
                                     static_cast<std::int64_t>(std::time(nullptr)));
  // The schedule line is printed even when the list is empty, as long as ScheduleLine returns
  // text.
  if (!schedule.empty()) console.PrintLine(TextToUtf8Lossy(schedule));
  return read ? 0 : kExitFailed;
}

// Looks for the book by address first, then by folder; the files on disk are left in place.
int RunUnfollow(Plan* planned, Console& console, StopSignal&) {
  const Plan& plan = *planned;
  FollowList list;
  Text problem;
  if (!LoadFollowList(plan.following, &list, &problem)) {
    console.PrintError("kestrin-cli: " + TextToUtf8Lossy(problem));
    return kExitFailed;
  }
  const FollowedBook* book = FindFollowed(&list, plan.unfollow);
  if (book == nullptr) book = FindFollowed(&list, plan.unfollowFolder);
  if (book == nullptr) {
    return UsageError("no followed book has the address or folder " +
                      TextToUtf8Lossy(plan.unfollow) + " (kestrin-cli --following lists them)");
  }
  // A copy is taken, so the title, address and folder are still at hand for the message after
  // unfollowing.
  const FollowedBook gone = *book;
  if (!UnfollowBook(plan.following, gone.address, &problem)) {
    console.PrintError("kestrin-cli: " + TextToUtf8Lossy(problem));
    return kExitFailed;
  }
  SayLine(plan, console,
          ConcatText("已取消关注：", gone.title.empty() ? gone.address : gone.title,
                     "（文件仍在 ", gone.folder, "）"));
  FollowListChanged(plan, console);
  return 0;
}

// The hour is saved to kestrin.ini first; only then is the schedule repaired to match it.
int SetFollowTime(Plan* planned, Console& console, StopSignal&) {
  const Plan& plan = *planned;
  if (!SaveScheduleTime(SettingsOf(plan), plan.args.followTime)) {
    console.PrintError("kestrin-cli: " + TextToUtf8Lossy(ConcatText("无法写入 ", kSettingsFileName)));
    return kExitFailed;
  }
  SayLine(plan, console, ConcatText("每天 ", ScheduleTimeText(plan.args.followTime), " 检查关注的书"));
  FollowListChanged(plan, console);
  return 0;
}

}  // namespace kestrin::cli
