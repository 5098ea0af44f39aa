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
  RecordOutcome(book, outcome, reason, now);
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

  check.outcome = check.fetched.empty() ? FollowOutcome::kNothingNew : FollowOutcome::kNew;
  RecordOutcome(book, check.outcome, Text(), now);
  check.line = ConcatText(title, "：",
                          check.fetched.empty() ? Text("没有新集") : NewEpisodes(check.fetched),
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
        CopyFollowFields(checked, stored, {FollowFieldKind::kLearned, FollowFieldKind::kCheck});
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
          CopyFollowFields(
              book, known,
              {FollowFieldKind::kPlace, FollowFieldKind::kOption, FollowFieldKind::kLearned});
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

void RecordOutcome(FollowedBook* book, FollowOutcome outcome, const Text& reason,
                   std::int64_t now) {
  if (outcome == FollowOutcome::kBusy || outcome == FollowOutcome::kStopped)
    return;  // no check made
  book->lastCheck = now;
  if (outcome == FollowOutcome::kNew || outcome == FollowOutcome::kNothingNew) {
    book->lastSuccess = now;
    book->failingSince = 0;
    // A new failing run gets its own notice.
    book->failureNoticed = false;
    book->lastError.clear();
    return;
  }
  book->lastError = reason;
  if (book->failingSince == 0) book->failingSince = now;
}

FollowEnd FollowAndFetch(const SettingsLocation& where, const FollowRequest& request,
                         BookDownloadOptions options, const FollowFetcher& fetch) {
  FollowEnd end;
  FollowedBook book = request.book;
  book.address = TrimBothEnds(book.address);
  book.folder.clear();  // the page names it, or the stored one is kept
  FollowList list;
  LoadFollowList(where, &list, &end.listProblem);
  if (const FollowedBook* known = FindFollowed(&list, book.address);
      known != nullptr && request.keepStoredTrim) {
    book.skipIntro = known->skipIntro;
    book.skipOutro = known->skipOutro;
  }

  // Fetched as a check fetches it: what is whole stays, a .part resumes.
  options.address = book.address;
  options.skipExisting = true;
  options.continueParts = true;
  options.retries = book.retry ? kFollowRetries : 0;
  // A book followed already goes on in its own folder (wherever it was
  // followed from), unless another folder is asked for or it is gone.
  std::unique_ptr<FolderLock> lock;
  if (const FollowedBook* known = FindFollowed(&list, book.address);
      known != nullptr && request.keepStoredFolder && CanCreateFilesIn(known->folder)) {
    FolderLock::Take take = FolderLock::Take::kFailed;
    lock = FolderLock::TryTake(known->folder, &take);
    if (take == FolderLock::Take::kBusy) {
      // The options are kept all the same; the other run fetches.
      book.folder = known->folder;
      book.title = known->title;
      FollowBook(where, book, &end.problem);
      end.book = *known;
      end.followed = true;
      end.outcome = FollowOutcome::kBusy;
      end.line = ConcatText(known->title.empty() ? known->address : known->title,
                            "：正在由另一个 Kestrin 下载，已跳过");
      return end;
    }
    if (lock) options.bookFolder = known->folder;
  }
  // Followed as soon as the book page has named the book and its folder, so
  // that a stop or a failed episode later leaves it followed: the next check
  // completes it.
  auto before = std::move(options.onBookFolder);
  options.onBookFolder = [&](const BookDownloadResult& page) {
    if (before) before(page);
    FollowedBook remembered = book;
    remembered.folder = page.bookFolder;
    remembered.title = page.title;
    remembered.episodeCount = page.episodeCount;
    if (FollowBook(where, remembered, &end.problem)) {
      end.followed = true;
      end.line = ConcatText("已关注：", page.title.empty() ? page.address : page.title, "（共 ",
                            ToText(page.episodeCount), " 集）");
    }
    if (request.onBookPage) request.onBookPage(end);
  };
  end.fetch = fetch(options);
  lock.reset();
  const BookDownloadResult& result = end.fetch.result;
  if (result.outcome == BookOutcome::kStopped || end.fetch.bookFileStopped || StopRequested()) {
    end.outcome = FollowOutcome::kStopped;
  } else if (result.outcome == BookOutcome::kBusy) {
    end.outcome = FollowOutcome::kBusy;
  } else if (result.outcome != BookOutcome::kComplete || !end.fetch.bookFileError.empty()) {
    end.outcome = FollowOutcome::kFailed;
  } else {
    end.outcome = result.storedEpisodes.empty() ? FollowOutcome::kNothingNew : FollowOutcome::kNew;
  }
  if (!end.followed) return end;
  // This fetch was the book's first check, counted as a check counts it.
  const Text reason =
      result.outcome != BookOutcome::kComplete ? DownloadFailure(result) : end.fetch.bookFileError;
  const std::int64_t at =
      request.now ? request.now() : static_cast<std::int64_t>(std::time(nullptr));
  Text problem;
  ChangeList(
      where,
      [&](FollowList* now) {
        FollowedBook* stored = FindFollowed(now, book.address);
        if (stored == nullptr) return false;  // unfollowed meanwhile
        if (end.outcome == FollowOutcome::kStopped || end.outcome == FollowOutcome::kBusy) {
          end.book = *stored;
          return false;
        }
        RecordOutcome(stored, end.outcome, reason, at);
        end.book = *stored;
        return true;
      },
      &problem);
  if (end.problem.empty()) end.problem = problem;
  return end;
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
