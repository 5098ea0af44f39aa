#include "cli/follow_verbs.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include "cli/book_report.h"
#include "host/files.h"
#include "host/folder_lock.h"
#include "host/text_encoding.h"
#include "desktop/notice.h"
#include "job/book_file_plan.h"
#include "job/follow_check.h"
#include "job/follow_schedule.h"
#include "job/followed_books.h"
#include "job/worker_run.h"
#include "text/json.h"

namespace kestrin::cli {
namespace {

// A scheduled check ends once its notices are gone from the screen or after
// this long, so that a click on one still opens the book's folder.
constexpr int kNoticeClickWaitMs = 8000;

// kestrin.ini beside the list.
SettingsLocation SettingsOf(const Plan& plan) { return {plan.following.folder, kSettingsFileName}; }

int FollowedCount(const Plan& plan) {
  FollowList list;
  Text problem;
  LoadFollowList(plan.following, &list, &problem);
  return static_cast<int>(list.books.size());
}

// The list was changed by a follow or an unfollow, or the hour: the daily
// schedule is made to agree with it, and the next check said.
void FollowListChanged(const Plan& plan, Console& console) {
  const ScheduleStatus status = RepairSchedule(SettingsOf(plan), plan.schedule);
  const Text line = ScheduleLine(status, FollowedCount(plan), static_cast<std::int64_t>(std::time(nullptr)));
  if (!line.empty()) SayLine(plan, console, line);
}

// "2026-12-13 08:00" in local time; "从未" for 0.
Text LocalTime(std::int64_t seconds) {
  if (seconds <= 0) return "从未";
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&t);
  char buffer[32];
  if (local == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", local) == 0)
    return ToText(static_cast<int>(seconds));
  return buffer;
}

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
  for (long long n = check.download.firstNotTried;
       n > 0 && n <= check.download.episodeCount; ++n) {
    report.notTried.push_back(static_cast<int>(n));
  }
  report.folder = TextToUtf8Lossy(book.folder);
  report.outcome = FollowOutcomeName(check);
  report.m4bAsked = book.m4b;
  report.m4b = TextToUtf8Lossy(check.bookFile);
  if (check.outcome == FollowOutcome::kFailed && check.bookFile.empty() &&
      check.download.outcome == BookOutcome::kComplete) {
    report.m4bError = TextToUtf8Lossy(book.lastError);
  }
  report.newAsked = true;
  report.fresh = check.fetched;
  return BookJson(report);
}

std::string TimeJson(std::int64_t seconds) {
  return seconds > 0 ? std::to_string(seconds) : std::string("null");
}

std::string TextJson(const Text& text) {
  return text.empty() ? std::string("null") : JsonString(TextToUtf8Lossy(text));
}

}  // namespace

Tally RunFollow(Plan* plan, Console& console, StopSignal& stop) {
  Tally tally;
  bool changed = false;
  const bool retry = plan->args.retries > 0;
  ConsoleRun run(plan, &console);
  for (std::size_t i = 0; i < plan->bookUrls.size() && !stop.StopRequested(); ++i) {
    const Text address = TrimBothEnds(plan->bookUrls[i]);
    FollowList list;
    Text problem;
    LoadFollowList(plan->following, &list, &problem);
    if (!problem.empty()) console.PrintError("kestrin-cli: " + TextToUtf8Lossy(problem));

    // Fetched as a check fetches it: what is whole stays, a .part resumes.
    BookDownloadOptions options = plan->options;
    options.skipExisting = true;
    options.continueParts = true;
    options.retries = retry ? kFollowRetries : 0;
    FollowedBook book;
    book.address = address;
    book.pauseSeconds = ToInteger(plan->args.pause);
    book.retry = retry;
    book.m4b = plan->args.m4b;
    book.skipIntro = plan->args.skipIntro;
    book.skipOutro = plan->args.skipOutro;
    // Following a known book again without --output keeps its folder.
    std::unique_ptr<FolderLock> lock;
    if (const FollowedBook* known = FindFollowed(&list, address);
        known != nullptr && plan->args.output.empty() && CanCreateFilesIn(known->folder)) {
      FolderLock::Take take = FolderLock::Take::kFailed;
      lock = FolderLock::TryTake(known->folder, &take);
      if (take == FolderLock::Take::kBusy) {
        book.folder = known->folder;
        book.title = known->title;
        if (FollowBook(plan->following, book, &problem)) changed = true;
        SayLine(*plan, console, ConcatText(known->title, "：正在由另一个 Kestrin 下载，已跳过"));
        continue;
      }
      if (lock) options.bookFolder = known->folder;
    }
    // Remembered once the book page has named the book and its folder.
    auto followed = std::make_shared<Text>();  // the title; empty: not followed
    auto followProblem = std::make_shared<Text>();
    options.onBookFolder = [plan, &console, book, followed,
                            followProblem](const BookDownloadResult& result) {
      FollowedBook remembered = book;
      remembered.folder = result.bookFolder;
      remembered.title = result.title;
      remembered.episodeCount = result.episodeCount;
      if (!FollowBook(plan->following, remembered, followProblem.get())) return;
      *followed = result.title.empty() ? result.address : result.title;
      SayLine(*plan, console,
              ConcatText("已关注：", *followed, "（共 ", ToText(result.episodeCount), " 集）"));
    };
    BookEnd end = RunBook(*plan, i, options, run.store(), stop, console, run.printing());
    lock.reset();
    if (followed->empty()) {
      if (!followProblem->empty()) {
        console.PrintError("kestrin-cli: " + TextToUtf8Lossy(*followProblem));
      }
      // Not followed: the book failed whatever its episodes did.
      if (end.outcome != BookOutcome::kStopped) end.outcome = BookOutcome::kBookPageFailed;
    } else {
      changed = true;
      // This fetch was the book's first check.
      FollowList now;
      LoadFollowList(plan->following, &now, &problem);
      if (FollowedBook* stored = FindFollowed(&now, address);
          stored != nullptr && end.outcome != BookOutcome::kStopped &&
          end.outcome != BookOutcome::kBusy) {
        FollowedBook checked = *stored;
        const std::int64_t at = static_cast<std::int64_t>(std::time(nullptr));
        checked.lastCheck = at;
        if (end.outcome == BookOutcome::kComplete && !end.bookFileRefused) {
          checked.lastSuccess = at;
          checked.failingSince = 0;
          checked.lastError.clear();
        } else {
          if (checked.failingSince == 0) checked.failingSince = at;
          checked.lastError = end.bookFileRefused ? Text("无法生成有声书文件")
                                                  : ClosingMessage(end.result.failedEpisodes);
        }
        RecordCheck(plan->following, checked, &problem);
      }
    }
    CountBook(end, &tally);
  }
  if (changed) FollowListChanged(*plan, console);
  return tally;
}

int RunUpdate(Plan* plan, Console& console, StopSignal& stop) {
  auto run = std::make_unique<ConsoleRun>(plan, &console);
  *run->printing() = false;  // one line a book, not the job's lines

  FollowCheckOptions options;
  options.base = plan->options;
  if (StderrIsTerminal()) {
    options.bookFileProgress = [&console](std::int64_t written, std::int64_t total) {
      console.Progress(written, total);
    };
  }
  int status = 0;
  int books = 0;
  Text problem;
  RunOnWorker(
      run->store(),
      [&] {
        UpdateFollowedBooks(
            plan->following, options,
            [&](const FollowedBook& book, const FollowCheck& check) {
              ++books;
              if (plan->args.notify) {
                NotifyFollowCheck(plan->following, book, check, static_cast<std::int64_t>(std::time(nullptr)));
              }
              console.ClearProgress();
              if (plan->args.json) {
                console.PrintLine(FollowJson(book, check));
              } else {
                console.PrintLine(TextToUtf8Lossy(check.line));
              }
              if (IsFollowFailure(check.outcome)) status = std::max(status, kExitFailed);
            },
            &problem);
      },
      &stop);
  run.reset();
  if (plan->args.notify) AwaitNoticeClicks(kNoticeClickWaitMs);
  if (!problem.empty()) {
    console.PrintError("kestrin-cli: " + TextToUtf8Lossy(problem));
    status = std::max(status, kExitFailed);
  }
  if (stop.StopRequested()) {
    console.PrintError(TextToUtf8Lossy("已停止"));
    return kExitStopped;
  }
  if (books == 0 && problem.empty()) SayLine(*plan, console, "没有关注的书");
  return status;
}

int ListFollowing(const Plan& plan, Console& console) {
  FollowList list;
  Text problem;
  const bool read = LoadFollowList(plan.following, &list, &problem);
  if (!problem.empty()) console.PrintError("kestrin-cli: " + TextToUtf8Lossy(problem));
  if (plan.args.json) {
    std::string out = "[";
    for (const FollowedBook& book : list.books) {
      if (out.size() > 1) out += ",";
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
  if (!schedule.empty()) console.PrintLine(TextToUtf8Lossy(schedule));
  return read ? 0 : kExitFailed;
}

int RunUnfollow(const Plan& plan, Console& console) {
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

int SetFollowTime(const Plan& plan, Console& console) {
  if (!SaveScheduleTime(SettingsOf(plan), plan.args.followTime)) {
    console.PrintError("kestrin-cli: " + TextToUtf8Lossy(ConcatText("无法写入 ", kSettingsFileName)));
    return kExitFailed;
  }
  SayLine(plan, console, ConcatText("每天 ", ScheduleTimeText(plan.args.followTime), " 检查关注的书"));
  FollowListChanged(plan, console);
  return 0;
}

}  // namespace kestrin::cli
