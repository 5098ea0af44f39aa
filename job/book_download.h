// RunBookDownload: one whole download run, on the worker thread.
//
// Reads the book page whose address stands in 编辑框1, makes the book's folder,
// and for each episode reads its page, waits, downloads the audio into
// "<n>.m4a.part" (held exclusively while it is written) and renames it to
// "<n>.m4a" once it is complete (an MP4 file whole by its own boxes too) and
// on the disk. Progress
// goes to the controls (host/controls.h); the closing message says what
// failed. The run ends early, changing nothing more, when the calling
// thread's StopSignal is stopped (host/stop_signal.h).
#pragma once

#include <functional>
#include <vector>

#include "text/text.h"
#include "web/download.h"

namespace kestrin {

// The points at which BookDownloadOptions::onStep is called, just before the step.
enum class JobStep {
  kBookPage,     // fetching the book page
  kEpisodePage,  // fetching an episode page
  kDelay,        // the fixed delay
  kPacedWait,    // the pause of 编辑框2
  kDownload,     // each download attempt
  kRename,       // the finished .part file becoming "<n>.m4a"
};

struct BookDownloadResult;

struct BookDownloadOptions {
  // The book page's address; empty: what 编辑框1 holds (the window's run).
  Text address;
  // A followed book's folder, fixed: the episodes go there whatever the title
  // says now, and the folder is not made (a check finds it missing first).
  // The caller then holds its FolderLock (host/folder_lock.h). Empty: the
  // folder named after the title in the downloads folder, locked by the run.
  Text bookFolder;
  // false: no closing message and no message for a book page that failed
  // (a check of followed books says in one line how each went).
  bool closingMessage = true;
  // Where book folders go; empty: ChooseDownloadsFolder (host/downloads_folder.h).
  Text downloadsFolder;
  // Episode pages are read from this + bookId + "/" + n + ".html"; empty:
  // "http://" + SiteHost + "/book/".
  Text episodePrefix;
  // The delay between reading an episode page and showing its address.
  int fixedDelayMs = 3000;
  // A failed download is tried again up to this many times, after
  // retryDelayMs, then twice that, and so on.
  int retries = 0;
  int retryDelayMs = 2000;
  // A refusal (web/retry_after.h) with Retry-After (seconds or an HTTP date): the next try
  // waits at least that long, but never more than this.
  int maxRetryAfterMs = 10 * 60 * 1000;
  // After refusals on this many different episodes in a row the book ends as
  // kRefused, its remaining episodes not tried: a site that refuses every
  // request is not asked for hundreds more. A refusal (kRefusalStatuses)
  // for the episode page, or for its audio after the retries. 0: never (the
  // window's run goes on to the last episode).
  int refusalStreak = 0;
  // An existing non-empty "<n>.m4a" counts as done, unless its MP4 boxes
  // say it is cut off; nothing is fetched for it.
  bool skipExisting = false;
  // An episode that fails or is stopped mid-transfer keeps its "<n>.m4a.part"
  // (and, in "<n>.m4a.part.tag", the response's ETag or Last-Modified); the
  // next run asks only for the bytes after it.
  bool continueParts = false;
  // The pause before each episode in milliseconds, asked afresh per episode;
  // empty: the whole seconds that 编辑框2 holds.
  std::function<int(int episode)> pauseMs;
  // Time-outs of the audio downloads (tests shorten them).
  HttpTimeouts timeouts;
  // Progress of the file being downloaded, on the worker thread.
  DownloadProgress progress;
  // A folder or file that could not be made or written, with the system's
  // reason; on the worker thread, for each such failure.
  std::function<void(const Text& path, const Text& reason)> onWriteFailure;
  // An episode that failed because its file came cut off (its MP4 boxes claim
  // more bytes than arrived), with the reason in one line (DescribeCutOff,
  // media/episode_check.h); on the worker thread, just before its failure
  // shows. The window keeps its own failure text.
  std::function<void(int episode, const Text& why)> onCutOff;
  // Where the book stands, on the worker thread: once the book page gave the
  // count (`done` 0), then after each episode, downloaded, failed or already
  // there. `lastFailed`: that episode failed. Not called for a stopped one.
  std::function<void(int done, int count, bool lastFailed)> onEpisodes;
  // The book page has been read and the book's folder is known (the
  // result's address, title, bookFolder and episodeCount are set), before
  // any episode; on the worker thread. kestrin-cli's --follow remembers the
  // book here.
  std::function<void(const BookDownloadResult& result)> onBookFolder;
  // Tests: called before each step with the episode number (0 for the book page).
  std::function<void(JobStep step, int episode)> onStep;
  // What the caller adds to the closing message, on a line of its own under
  // it (empty: nothing): asked on the worker thread after the last episode,
  // before the message, with the book's result so far.
  std::function<Text(const BookDownloadResult& result)> closingNote;
  // The book is over and was not stopped (after the closing message has been
  // answered, where there is one); on the worker thread.
  std::function<void(const BookDownloadResult& result)> onBookEnd;
};

enum class BookOutcome {
  kComplete,        // every episode was downloaded (or there were none)
  kEpisodesFailed,  // some episodes could not be downloaded
  kBookPageFailed,  // the book page could not be read; no episode was tried
  kStopped,         // the run was stopped
  kRefused,         // the site refused refusalStreak episodes in a row; the rest were not tried
  kBusy,            // another writer holds the book folder (host/folder_lock.h): nothing fetched
};

// The status label of a run whose folder another writer holds.
inline constexpr char kBusyFolderStatus[] = "正在由另一个 Kestrin 下载";

struct BookDownloadResult {
  BookOutcome outcome = BookOutcome::kComplete;
  int episodeCount = 0;
  std::vector<int> failedEpisodes;
  std::vector<int> storedEpisodes;   // downloaded by this run
  std::vector<int> skippedEpisodes;  // already there (skipExisting)
  Text address;                      // the book page's, as 编辑框1 held it at the start
  Text title;                        // as the book page gave it
  Text bookFolder;                   // where the episodes go; empty before the book page was read
  // kRefused: the status of the last refusal, and the first episode not
  // tried (0 when the streak ended on the last one); every episode from it
  // to episodeCount was not tried.
  int refusalStatus = 0;
  int firstNotTried = 0;
};

BookDownloadResult RunBookDownload(const BookDownloadOptions& options);

// The window's run: the default options.
void RunBookDownload();

// "<n>.m4a": the one place an episode's file name is made.
inline constexpr char kEpisodeExtension[] = ".m4a";
Text EpisodeFileName(int episode);

// A file or folder of that name exists (the folder test of the run).
bool PathExists(const Text& path);

// The closing message for a run in which `failed` episodes failed.
Text ClosingMessage(const std::vector<int>& failed);

}  // namespace kestrin
