#include "job/follow_check.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "host/files.h"
#include "host/folder_lock.h"
#include "host/stop_signal.h"
#include "job/book_file_plan.h"
#include "media/book_file.h"

namespace kestrin {
namespace {

// Refusals on this many episodes in a row end a check: the site has said no
// (as kestrin-cli's downloads have it).
constexpr int kFollowRefusalStreak = 3;
constexpr int kMaxListed = 20;
// The list's lock is asked for this often, this far apart (10 s in all).
constexpr int kListLockTries = 200;
constexpr int kListLockWaitMs = 50;

std::int64_t Now(const FollowCheckOptions& options) {
  return options.now ? options.now() : static_cast<std::int64_t>(std::time(nullptr));
}

// "3、5、9" (the first kMaxListed, then "……").
Text NumberList(const std::vector<int>& numbers) {
  Text list;
  for (std::size_t i = 0; i < numbers.size() && i < static_cast<std::size_t>(kMaxListed); ++i) {
    if (i > 0) list += "、";
    list += ToText(numbers[i]);
  }
  if (numbers.size() > static_cast<std::size_t>(kMaxListed)) list += "……";
  return list;
}

// "新增 k 集（第 a–b 集）", or "（第 a 集）" for one.
Text NewEpisodes(const std::vector<int>& fetched) {
  const Text range = fetched.size() == 1
                         ? ToText(fetched.front())
                         : ConcatText(ToText(fetched.front()), "–", ToText(fetched.back()));
  return ConcatText("新增 ", ToText(static_cast<int>(fetched.size())), " 集（第 ", range, " 集）");
}

// The reason of a download that did not end complete.
Text DownloadFailure(const BookDownloadResult& result) {
  switch (result.outcome) {
    case BookOutcome::kBookPageFailed: return "无法读取书籍页面";
    case BookOutcome::kRefused:
      return ConcatText("站点拒绝访问（HTTP ", ToText(result.refusalStatus), "）");
    default:
      return ConcatText("有 ", ToText(static_cast<int>(result.failedEpisodes.size())),
                        " 集未能下载：第 ", NumberList(result.failedEpisodes), " 集");
  }
}

void Failed(FollowedBook* book, const Text& reason, std::int64_t now, FollowCheck* check,
            FollowOutcome outcome = FollowOutcome::kFailed) {
  check->outcome = outcome;
  check->line = ConcatText(book->title.empty() ? book->address : book->title, "：", reason);
  book->lastCheck = now;
  book->lastError = reason;
  if (book->failingSince == 0) book->failingSince = now;
}

// Changes the list on the disk as one step: read afresh, changed, written,
// while holding the list's lock, so that two programs changing it at once
// (a scheduled check, a follow in the window) never lose each other's
// change. `change` returns false to write nothing.
bool ChangeList(const SettingsLocation& where, const std::function<bool(FollowList*)>& change,
                Text* problem) {
  // Waited for: the other holder only reads and writes a small file.
  std::unique_ptr<FolderLock> lock;
  if (!where.folder.empty() && MakeDirectories(where.folder)) {
    for (int i = 0; i < kListLockTries && !lock; ++i) {
      FolderLock::Take take = FolderLock::Take::kFailed;
      lock = FolderLock::TryTake(where.folder, &take);
      if (take != FolderLock::Take::kBusy) break;  // taken, or no lock to be had here
      std::this_thread::sleep_for(std::chrono::milliseconds(kListLockWaitMs));
    }
  }
  FollowList list;
  if (!LoadFollowList(where, &list, problem)) return false;
  if (!change(&list)) return true;
  Text saveProblem;
  if (!SaveFollowList(where, list, &saveProblem)) {
    *problem = saveProblem;
    return false;
  }
  return true;
}

}  // namespace

bool IsFollowFailure(FollowOutcome outcome) {
  return outcome == FollowOutcome::kFailed || outcome == FollowOutcome::kFolderMissing;
}

FollowCheck CheckFollowedBook(FollowedBook* book, const FollowCheckOptions& options) {
  FollowCheck check;
  const Text shownTitle = book->title.empty() ? book->address : book->title;
  // Never into a new folder: the person moved or removed it, and the episodes
  // that were there would all be fetched again somewhere they do not look.
  if (!CanCreateFilesIn(book->folder)) {
    const Text reason = FileExists(book->folder)
                            ? ConcatText("文件夹无法写入：", book->folder)
                            : ConcatText("文件夹已移动或删除：", book->folder);
    Failed(book, reason, Now(options), &check, FollowOutcome::kFolderMissing);
    return check;
  }
  // Taken before any request: a busy book costs the site nothing.
  FolderLock::Take take = FolderLock::Take::kFailed;
  std::unique_ptr<FolderLock> lock = FolderLock::TryTake(book->folder, &take);
  if (!lock) {
    if (take == FolderLock::Take::kBusy) {
      check.outcome = FollowOutcome::kBusy;
      check.line = ConcatText(shownTitle, "：正在由另一个 Kestrin 下载，已跳过");
      return check;
    }
    Failed(book, ConcatText("无法锁定文件夹：", LastFileError()), Now(options), &check);
    return check;
  }

  BookDownloadOptions run = options.base;
  run.address = book->address;
  run.bookFolder = book->folder;
  run.closingMessage = false;
  // What is whole stays without a request; a .part resumes.
  run.skipExisting = true;
  run.continueParts = true;
  run.retries = book->retry ? kFollowRetries : 0;
  run.refusalStreak = kFollowRefusalStreak;
  const int pauseMs = book->pauseSeconds > 0 ? book->pauseSeconds * 1000 : 0;
  run.pauseMs = [pauseMs](int) { return pauseMs; };
  check.download = RunBookDownload(run);
  const BookDownloadResult& result = check.download;
  check.fetched = result.storedEpisodes;
  if (!result.title.empty()) book->title = result.title;
  if (!result.bookFolder.empty()) book->episodeCount = result.episodeCount;
  const std::int64_t now = Now(options);
  const Text title = book->title.empty() ? book->address : book->title;

  if (result.outcome == BookOutcome::kStopped || StopRequested()) {
    check.outcome = FollowOutcome::kStopped;
    check.line = ConcatText(title, "：已停止");
    return check;
  }
  if (result.outcome != BookOutcome::kComplete) {
    Text reason = DownloadFailure(result);
    if (!check.fetched.empty()) reason = ConcatText(NewEpisodes(check.fetched), "，", reason);
    Failed(book, reason, now, &check);
    return check;
  }

  // The book file follows the episodes: after new ones, or when it is not there.
  Text bookFileNote;  // what the join had to say about the intro and outro, on the book's line
  if (book->m4b && result.episodeCount > 0) {
    BookFilePlan plan = PlanBookFile(result);
    if (plan.join && (!check.fetched.empty() || !FileExists(plan.request.outputPath))) {
      plan.request.progress = options.bookFileProgress;
      SharedIntro found;
      plan.request.trim =
          ResolveTrim({book->skipIntro, book->skipOutro}, plan.request.episodes, &found);
      const BookFileResult written = WriteBookFile(plan.request);
      if (written.stopped || StopRequested()) {
        check.outcome = FollowOutcome::kStopped;
        check.line = ConcatText(title, "：已停止");
        return check;
      }
      if (!written.written) {
        Text reason = ConcatText("无法生成有声书文件：", written.error);
        if (!check.fetched.empty()) reason = ConcatText(NewEpisodes(check.fetched), "，", reason);
        Failed(book, reason, now, &check);
        return check;
      }
      check.bookFile = plan.request.outputPath;
      if (written.trimChanged) bookFileNote += ConcatText("，", TrimChangedLine());
      for (std::size_t i : written.keptWhole) bookFileNote += ConcatText("，", KeptWholeLine(i));
    }
  }

  book->lastCheck = now;
  book->lastSuccess = now;
  book->failingSince = 0;
  book->failureNoticed = false;
  book->lastError.clear();
  check.outcome = check.fetched.empty() ? FollowOutcome::kNothingNew : FollowOutcome::kNew;
  check.line = ConcatText(title, "：", check.fetched.empty() ? Text("没有新集")
                                                          : NewEpisodes(check.fetched),
                          bookFileNote);
  return check;
}

std::vector<FollowCheck> UpdateFollowedBooks(
    const SettingsLocation& where, const FollowCheckOptions& options,
    const std::function<void(const FollowedBook&, const FollowCheck&)>& onBook, Text* problem) {
  std::vector<FollowCheck> checks;
  Text ignored;
  Text& said = problem != nullptr ? *problem : ignored;
  said.clear();
  FollowList list;
  Text loadProblem;
  if (!LoadFollowList(where, &list, &loadProblem) || !loadProblem.empty()) said = loadProblem;
  // The addresses as they stood at the start: each is checked once, though
  // the list is re-read after every book.
  std::vector<Text> addresses;
  for (const FollowedBook& book : list.books) addresses.push_back(book.address);
  for (const Text& address : addresses) {
    if (StopRequested()) break;
    FollowList now;
    Text readProblem;
    LoadFollowList(where, &now, &readProblem);
    FollowedBook* current = FindFollowed(&now, address);
    if (current == nullptr) continue;  // unfollowed meanwhile
    FollowedBook book = *current;
    FollowCheck check = CheckFollowedBook(&book, options);
    // Only this book's own check fields are written back: a follow, an
    // unfollow or new options meanwhile are kept. A skipped or stopped
    // check changed nothing.
    if (check.outcome != FollowOutcome::kBusy && check.outcome != FollowOutcome::kStopped) {
      Text saveProblem;
      if (!RecordCheck(where, book, &saveProblem) || !saveProblem.empty()) said = saveProblem;
    }
    if (onBook) onBook(book, check);
    checks.push_back(std::move(check));
  }
  return checks;
}

bool RecordCheck(const SettingsLocation& where, const FollowedBook& checked, Text* problem) {
  return ChangeList(
      where,
      [&](FollowList* list) {
        FollowedBook* stored = FindFollowed(list, checked.address);
        if (stored == nullptr) return false;  // unfollowed meanwhile
        stored->title = checked.title;
        stored->lastCheck = checked.lastCheck;
        stored->lastSuccess = checked.lastSuccess;
        stored->failingSince = checked.failingSince;
        stored->episodeCount = checked.episodeCount;
        stored->lastError = checked.lastError;
        stored->failureNoticed = checked.failureNoticed;
        return true;
      },
      problem);
}

bool FollowBook(const SettingsLocation& where, FollowedBook book, Text* problem) {
  book.address = TrimBothEnds(book.address);
  return ChangeList(
      where,
      [&](FollowList* list) {
        if (FollowedBook* known = FindFollowed(list, book.address)) {
          // New options; what the checks learned stays.
          known->folder = book.folder;
          if (!book.title.empty()) known->title = book.title;
          known->pauseSeconds = book.pauseSeconds;
          known->retry = book.retry;
          known->m4b = book.m4b;
          known->skipIntro = book.skipIntro;
          known->skipOutro = book.skipOutro;
          if (book.episodeCount > 0) known->episodeCount = book.episodeCount;
        } else {
          // A day before the first episode could be dated: a phone drops
          // items dated in the future.
          if (book.feedEpoch == 0) book.feedEpoch = static_cast<std::int64_t>(std::time(nullptr)) - 86400;
          list->books.push_back(book);
        }
        return true;
      },
      problem);
}

bool UnfollowBook(const SettingsLocation& where, const Text& addressOrFolder, Text* problem) {
  bool found = false;
  const bool changed = ChangeList(
      where,
      [&](FollowList* list) {
        FollowedBook* book = FindFollowed(list, addressOrFolder);
        if (book == nullptr) return false;
        found = true;
        list->books.erase(list->books.begin() + (book - list->books.data()));
        return true;
      },
      problem);
  if (changed && !found) *problem = ConcatText("没有关注这本书：", addressOrFolder);
  return changed && found;
}

}  // namespace kestrin
