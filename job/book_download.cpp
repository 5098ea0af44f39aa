#include "job/book_download.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "host/controls.h"
#include "host/downloads_folder.h"
#include "host/files.h"
#include "host/folder_lock.h"
#include "host/message.h"
#include "host/stop_signal.h"
#include "host/waits.h"
#include "job/html_attribute.h"
#include "job/paced_wait.h"
#include "job/safe_name.h"
#include "kestrin_build.h"
#include "media/mp4_box_scanner.h"
#include "text/text_utils.h"
#include "web/page_fetch.h"
#include "web/retry_after.h"
#include "web/url.h"

namespace kestrin {
namespace {

constexpr int kMaxListedFailures = 20;
// The retry delay doubles up to this many times (2 s become at most ~34 min).
constexpr int kMaxRetryDoublings = 10;

enum class EpisodeResult { kDone, kSkipped, kFailed, kStopped };

// Whether TextBetween finds both markers (the text between may be empty).
bool HasMarkers(const Text& page, const Text& left, const Text& right) {
  int at = FindText(page, left);
  return at != -1 && FindText(page, right, at + TextLength(left)) != -1;
}

class BookJob {
 public:
  explicit BookJob(const BookDownloadOptions& options) : options_(options) {}

  BookDownloadResult DownloadBook();

 private:
  // false when the run has been stopped (also by the step's own hook).
  bool EnterStep(JobStep step, int episode) {
    if (options_.onStep) options_.onStep(step, episode);
    return !StopRequested();
  }
  EpisodeResult Episode(int n, const Text& bookId, const Text& bookFolder);
  EpisodeResult Download(int n, const Text& audio, const Text& bookFolder);
  std::int64_t RetryWaitMs(int attempt, const DownloadOutcome& outcome) const;
  // Passes the system's reason for a failed folder or file write on.
  void WriteFailed(const Text& path) {
    if (options_.onWriteFailure) options_.onWriteFailure(path, LastFileError());
  }

  const BookDownloadOptions& options_;
  // The status when the last episode failed as a refusal, else 0.
  int refusal_ = 0;
  // Why the last try of the episode failed when the file came cut off, else empty.
  Text cutOff_;
};

BookDownloadResult BookJob::DownloadBook() {
  BookDownloadResult result;
  result.outcome = BookOutcome::kStopped;

  // The window's run reads 编辑框1 twice, as it always has: once for the
  // book's id, once for the page.
  const bool fromBox = options_.address.empty();
  Text bookId = TextBetween(fromBox ? GetControlText(Control::编辑框1) : options_.address,
                            "/book/", ".html");
  const Text address = fromBox ? GetControlText(Control::编辑框1) : options_.address;
  result.address = address;
  if (!EnterStep(JobStep::kBookPage, 0)) return result;
  Text page = FetchPageText(address);
  if (StopRequested()) return result;

  Text countText = TextBetween(page, "(共", "集)</h3>");
  Text title = TextBetween(page, "<h1>", "</h1>");
  result.title = title;
  SetControlText(Control::透明标签2, ConcatText(title, "  共", countText, "集"));

  // An empty page (the fetch failed) or one without its count markers is no
  // book: "全部下载完成" would say that nothing went wrong. Markers around
  // nothing, or around a count of 0, are a book without episodes.
  if (!HasMarkers(page, "(共", "集)</h3>")) {
    if (StopRequested()) return result;
    result.outcome = BookOutcome::kBookPageFailed;
    if (options_.closingMessage) ShowMessage("无法读取书籍页面，请检查网址", 0);
    return result;
  }

  // Read once: the loop covers the episodes of the page as first read.
  result.episodeCount = ToInteger(countText);
  Text bookFolder = options_.bookFolder;
  // Held to the end of the run: one writer per book folder.
  std::unique_ptr<FolderLock> lock;
  if (bookFolder.empty()) {
    Text downloads = options_.downloadsFolder.empty() ? ChooseDownloadsFolder().folder
                                                      : options_.downloadsFolder;
    // The title as found goes to the label; the disk gets a name it can hold.
    Text folderName = SafeFolderName(title);
    bookFolder = folderName.empty() ? downloads : JoinPath(downloads, folderName);
    if (StopRequested()) return result;
    // The window makes Downloads at start; kestrin-cli's --output may name a
    // new folder, parents and all.
    if (!PathExists(downloads) && !MakeDirectories(downloads)) WriteFailed(downloads);
    if (!PathExists(bookFolder) && !MakeDirectory(bookFolder)) WriteFailed(bookFolder);
    result.bookFolder = bookFolder;
    // Before the lock: a book followed while another run fills its folder
    // is followed all the same.
    if (options_.onBookFolder) options_.onBookFolder(result);
    FolderLock::Take take = FolderLock::Take::kFailed;
    lock = FolderLock::TryTake(bookFolder, &take);
    // A folder that cannot be locked (not made, not writable) fails its
    // episodes one by one as before, each saying why.
    if (take == FolderLock::Take::kBusy) {
      result.outcome = BookOutcome::kBusy;
      SetControlText(Control::透明标签3, kBusyFolderStatus);
      return result;
    }
  } else {
    result.bookFolder = bookFolder;
    if (options_.onBookFolder) options_.onBookFolder(result);
  }
  if (options_.onEpisodes) options_.onEpisodes(0, result.episodeCount, false);
  // 64-bit: a count of 2147483647 must not overflow the step after the last.
  int refusals = 0;  // episodes refused in a row; one skipped breaks no streak
  for (long long step = 1; step <= result.episodeCount; ++step) {
    const int n = static_cast<int>(step);
    refusal_ = 0;
    cutOff_.clear();
    EpisodeResult episode = Episode(n, bookId, bookFolder);
    if (episode == EpisodeResult::kStopped || StopRequested()) return result;
    if (episode == EpisodeResult::kFailed) result.failedEpisodes.push_back(n);
    if (episode == EpisodeResult::kDone) result.storedEpisodes.push_back(n);
    if (episode == EpisodeResult::kSkipped) result.skippedEpisodes.push_back(n);
    if (options_.onEpisodes)
      options_.onEpisodes(n, result.episodeCount, episode == EpisodeResult::kFailed);
    if (episode != EpisodeResult::kSkipped) refusals = refusal_ != 0 ? refusals + 1 : 0;
    if (options_.refusalStreak > 0 && refusals >= options_.refusalStreak) {
      // No closing message: the caller says why the book ended.
      result.outcome = BookOutcome::kRefused;
      result.refusalStatus = refusal_;
      result.firstNotTried = step < result.episodeCount ? n + 1 : 0;
      return result;
    }
  }

  result.outcome =
      result.failedEpisodes.empty() ? BookOutcome::kComplete : BookOutcome::kEpisodesFailed;
  if (!options_.closingMessage) return result;
  Text message = ClosingMessage(result.failedEpisodes);
  if (options_.closingNote) {
    const Text note = options_.closingNote(result);
    if (StopRequested()) {
      result.outcome = BookOutcome::kStopped;
      return result;
    }
    if (!note.empty()) message += "\n" + note;
  }
  // The folder is written: it is free while the message waits for its
  // reader, who may be away for hours while a scheduled check comes by.
  lock.reset();
  ShowMessage(message, 0);
  if (StopRequested()) result.outcome = BookOutcome::kStopped;
  return result;
}

// Beside "<n>.m4a.part": what a resumed request must send so that a file
// changed meanwhile comes whole rather than spliced.
Text TagPath(const Text& partPath) { return partPath + ".tag"; }
constexpr std::size_t kMaxTagBytes = 1024;

// Removes a "<n>.m4a.part" that a killed run left behind, and its tag; one
// that another run is writing right now stays as it is.
void RemoveUnheldPart(const Text& partPath) {
  if (!FileExists(partPath)) return;
  FileWriter writer;
  if (writer.Open(partPath)) {
    writer.Discard();
    RemoveFile(TagPath(partPath));
  }
}

EpisodeResult BookJob::Episode(int n, const Text& bookId, const Text& bookFolder) {
  const Text number = ToText(n);
  const Text finalPath = JoinPath(bookFolder, EpisodeFileName(n));
  const Text partPath = finalPath + ".part";
  // A file an earlier run stored cut off (before episodes were checked, or
  // by another program) is fetched again.
  if (options_.skipExisting && FileSize(finalPath) > 0 &&
      CheckMp4File(finalPath).shape != Mp4Shape::kCutOff) {
    RemoveUnheldPart(partPath);
    SetControlText(Control::透明标签3, ConcatText("已存在，跳过  第", number, "集"));
    return EpisodeResult::kSkipped;
  }

  // Always from the site's own prefix, whatever host the book address named.
  const Text prefix = options_.episodePrefix.empty() ? ConcatText("http://", SiteHost, "/book/")
                                                     : options_.episodePrefix;
  const Text episodeUrl = ConcatText(prefix, bookId, "/", number, ".html");
  if (!EnterStep(JobStep::kEpisodePage, n)) return EpisodeResult::kStopped;
  const FetchedPage episodePage = FetchPage(episodeUrl);
  if (StopRequested()) return EpisodeResult::kStopped;
  const Text& page = episodePage.text;
  const int pageStatus = episodePage.status;

  // Read as a browser reads the attribute: references decoded, a relative
  // address completed from the page's own.
  Text raw = TextBetween(page, "<source src=\"", "\" type=\"audio/mpeg\" />");
  Text audio = raw.empty() ? Text() : ResolveUrl(episodeUrl, DecodeHtmlAttribute(raw));

  if (!EnterStep(JobStep::kDelay, n) || !BusyDelay(options_.fixedDelayMs)) {
    return EpisodeResult::kStopped;
  }
  SetControlText(Control::编辑框3, audio);

  // Read afresh: a pause changed during the run applies from the next episode on.
  int pause = ToInteger(GetControlText(Control::编辑框2));
  if (!EnterStep(JobStep::kPacedWait, n)) return EpisodeResult::kStopped;
  if (options_.pauseMs) {
    PacedWait(options_.pauseMs(n), 0);
  } else {
    PacedWait(pause, 1);
  }
  if (StopRequested()) return EpisodeResult::kStopped;

  SetControlText(Control::透明标签3, ConcatText("正在下载 第", number, "集"));
  // No marker: nothing to fetch, and the label must not say otherwise.
  if (CompareText(audio, "") == 0) {
    if (!options_.continueParts) RemoveUnheldPart(partPath);
    SetControlText(Control::透明标签3, ConcatText("下载失败  第", number, "集"));
    if (IsRefusalStatus(pageStatus)) refusal_ = pageStatus;
    return EpisodeResult::kFailed;
  }

  EpisodeResult done = Download(n, audio, bookFolder);
  if (done == EpisodeResult::kDone) {
    SetControlText(Control::透明标签3, ConcatText("下载成功  第", number, "集"));
  } else if (done == EpisodeResult::kFailed) {
    if (!cutOff_.empty() && options_.onCutOff) options_.onCutOff(n, cutOff_);
    SetControlText(Control::透明标签3, ConcatText("下载失败  第", number, "集"));
  }
  return done;
}

// Feeds the scanner the bytes a kept "<n>.m4a.part" holds, reading only the
// box headers. Read before the writer holds the file: on Windows it holds it
// without sharing. The bytes scanned; -1 when the file cannot be read.
std::int64_t ScanHeldPart(const Text& partPath, Mp4BoxScanner* scanner) {
  FileReader reader;
  if (!reader.Open(partPath)) return -1;
  return ScanMp4Headers(&reader, scanner);
}

// Streams the audio into "<n>.m4a.part" and renames it over "<n>.m4a" only
// when it is complete and on the disk; on failure or stop the .part file goes
// and an older "<n>.m4a" stays as it was. The .part file is held from its
// opening to its rename or removal: a second run writing the same book finds
// it held and fails that episode without touching it.
//
// Every byte that reaches the .part file also passes an MP4 box scanner: a
// body that HTTP took as whole (one that ends with its connection, or a
// chunked one WinInet does not check) but whose MP4 boxes say it is cut off
// fails like a transfer cut short.
EpisodeResult BookJob::Download(int n, const Text& audio, const Text& bookFolder) {
  const Text finalPath = JoinPath(bookFolder, EpisodeFileName(n));
  const Text partPath = finalPath + ".part";
  const Text tagPath = TagPath(partPath);
  for (int attempt = 0;; ++attempt) {
    if (!EnterStep(JobStep::kDownload, n)) return EpisodeResult::kStopped;
    cutOff_.clear();
    Mp4BoxScanner scanner;
    const std::int64_t scanned =
        options_.continueParts && FileExists(partPath) ? ScanHeldPart(partPath, &scanner) : 0;
    FileWriter writer;
    ResumeFrom from;
    // Opened first: when the file cannot be written, nothing is downloaded.
    bool opened = options_.continueParts ? writer.OpenToContinue(partPath, &from.offset)
                                         : writer.Open(partPath);
    if (!opened) {
      if (!writer.HeldElsewhere()) WriteFailed(partPath);
      return EpisodeResult::kFailed;
    }
    if (from.offset > 0) {
      ByteSet tag;
      if (ReadSmallFile(tagPath, kMaxTagBytes, &tag)) from.validator = BytesToText(tag);
      // Bytes of an unknown version of the file cannot be continued, nor
      // bytes the scanner has not seen (the file changed before it was held).
      if (scanned != from.offset) from.validator.clear();
      if (from.validator.empty() && !writer.Restart()) {
        WriteFailed(partPath);
        return EpisodeResult::kFailed;
      }
      if (from.validator.empty()) from.offset = 0;
    }
    if (from.offset == 0) scanner.Reset();
    bool written = true;
    DownloadOutcome outcome = DownloadUrlFrom(
        UrlForRequest(audio), from,
        [&](bool resumed, const Text& validator) {
          // The whole file came instead of the rest: it replaces what was held.
          if (!resumed && from.offset > 0) {
            scanner.Reset();
            if (!writer.Restart()) return written = false;
          }
          if (!options_.continueParts) return true;
          // Kept before the body, so that a stop mid-transfer can resume. A
          // tag that cannot be written only costs the next run a whole file.
          if (validator.empty()) {
            RemoveFile(tagPath);
          } else {
            WriteWholeFile(tagPath, ToBytes(validator));
          }
          return true;
        },
        [&writer, &written, &scanner](const std::uint8_t* data, std::size_t size) {
          scanner.Feed(data, size);
          return written = writer.Write(data, size);
        },
        options_.progress, options_.timeouts);

    if (outcome.status == DownloadStatus::kOk && written) {
      const Mp4Verdict verdict = scanner.Finish();
      // Fails as a cut transfer does: kept for --continue, tried again.
      if (verdict.shape == Mp4Shape::kCutOff) {
        outcome.status = DownloadStatus::kFailed;
        cutOff_ = DescribeCutOff(verdict);
      }
    }
    if (outcome.status == DownloadStatus::kOk && written) {
      if (!EnterStep(JobStep::kRename, n)) {
        if (options_.continueParts) {
          writer.Close();
        } else {
          writer.Discard();
        }
        return EpisodeResult::kStopped;
      }
      if (writer.CommitAs(finalPath)) {
        RemoveFile(tagPath);
        return EpisodeResult::kDone;
      }
      WriteFailed(finalPath);
      return EpisodeResult::kFailed;
    }
    if (!written) WriteFailed(partPath);
    // --continue keeps what arrived for the next run, when it is the file's
    // beginning: the whole file's body cut short, or the rest after ours. A
    // write that failed, or any other answer, leaves nothing to trust.
    const bool prefix = outcome.resumed || outcome.httpStatus == 200 || outcome.httpStatus == 203;
    if (options_.continueParts && written && prefix && writer.Close()) {
      // kept
    } else {
      writer.Discard();
      RemoveFile(tagPath);
    }
    if (outcome.status == DownloadStatus::kStopped || StopRequested())
      return EpisodeResult::kStopped;
    // A file that cannot be written will not become writable by waiting.
    if (outcome.status != DownloadStatus::kFailed || !written || attempt >= options_.retries) {
      if (outcome.status == DownloadStatus::kFailed && IsRefusalStatus(outcome.httpStatus)) {
        refusal_ = outcome.httpStatus;
      }
      return EpisodeResult::kFailed;
    }
    if (!BusyDelay(static_cast<int>(RetryWaitMs(attempt, outcome)))) {
      return EpisodeResult::kStopped;
    }
  }
}

// The wait before the try after `attempt` (0 for the first try): the retry
// delay, doubled for each try before; longer when a refusal asked for
// longer with Retry-After, capped at maxRetryAfterMs.
std::int64_t BookJob::RetryWaitMs(int attempt, const DownloadOutcome& outcome) const {
  const int doublings = std::min(attempt, kMaxRetryDoublings);
  std::int64_t wait = std::min<std::int64_t>(
      static_cast<std::int64_t>(std::max(options_.retryDelayMs, 0)) << doublings, 0x7FFFFFFF);
  if (MayAskToWait(outcome.httpStatus) && !outcome.retryAfter.empty()) {
    std::optional<std::int64_t> asked =
        RetryAfterMs(outcome.retryAfter, static_cast<std::int64_t>(std::time(nullptr)));
    const std::int64_t cap = std::max(options_.maxRetryAfterMs, 0);
    if (asked) wait = std::max(wait, std::min(*asked, cap));
  }
  return wait;
}

}  // namespace

bool PathExists(const Text& path) { return FileExists(path); }

Text EpisodeFileName(int episode) { return ToText(episode) + kEpisodeExtension; }

Text ClosingMessage(const std::vector<int>& failed) {
  if (failed.empty()) return "全部下载完成";
  Text list;
  for (std::size_t i = 0; i < failed.size() && i < static_cast<std::size_t>(kMaxListedFailures);
       ++i) {
    if (i > 0) list += "、";
    list += ToText(failed[i]);
  }
  if (failed.size() > static_cast<std::size_t>(kMaxListedFailures)) list += "……";
  return ConcatText("下载结束，有 ", ToText(static_cast<int>(failed.size())), " 集未能下载：第 ",
                    list, " 集");
}

BookDownloadResult RunBookDownload(const BookDownloadOptions& options) {
  BookDownloadResult result = BookJob(options).DownloadBook();
  if (options.onBookEnd && result.outcome != BookOutcome::kStopped && !StopRequested())
    options.onBookEnd(result);
  return result;
}

void RunBookDownload() { RunBookDownload(BookDownloadOptions()); }

}  // namespace kestrin
