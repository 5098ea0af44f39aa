#include "cli/cli_run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "cli/book_file_verbs.h"
#include "cli/book_report.h"
#include "host/files.h"
#include "host/text_encoding.h"
#include "job/safe_name.h"
#include "job/worker_run.h"

namespace kestrin::cli {
namespace {

// "<title>.m3u8" in the book's folder, listing every complete episode file in
// episode order; written to a side file first and renamed, so a player never
// reads half a list.
bool WritePlaylist(const BookDownloadResult& result) {
  std::vector<int> episodes;
  for (int n = 1; n <= result.episodeCount; ++n) {
    if (FileSize(JoinPath(result.bookFolder, EpisodeFileName(n))) > 0) episodes.push_back(n);
  }
  Text name = SafeFolderName(result.title);
  if (name.empty()) name = "playlist";
  const Text path = JoinPath(result.bookFolder, name + ".m3u8");
  const Text side = path + ".part";
  const std::string bytes = PlaylistUtf8(episodes);
  if (!WriteWholeFile(side, ByteSet(bytes.begin(), bytes.end())) || !RenameFile(side, path)) {
    RemoveFile(side);
    return false;
  }
  return true;
}

// A book the site refused: one line says so (on stderr under --json, whose
// standard output is JSON lines only), another which episodes were not tried.
// Returns those episodes.
std::vector<int> ReportRefusal(const Plan& plan, const BookDownloadResult& result,
                               Console& console) {
  const std::string refused =
      TextToUtf8Lossy(ConcatText("站点拒绝访问（HTTP ", ToText(result.refusalStatus), "），停止下载"));
  std::vector<int> notTried;
  for (long long n = result.firstNotTried; n > 0 && n <= result.episodeCount; ++n) {
    notTried.push_back(static_cast<int>(n));
  }
  if (plan.args.json) {
    console.PrintError(refused);
    return notTried;
  }
  console.PrintLine(refused);
  if (!notTried.empty()) {
    const Text first = ToText(notTried.front()), count = ToText(static_cast<int>(notTried.size()));
    const Text range = notTried.size() == 1 ? first : ConcatText(first, "-", ToText(notTried.back()));
    console.PrintLine(TextToUtf8Lossy(ConcatText("有 ", count, " 集未尝试：第 ", range, " 集")));
  }
  return notTried;
}

}  // namespace

int UsageError(const std::string& what) {
  const std::string usage = UsageText();
  std::fprintf(stderr, "kestrin-cli: %s\n%s", what.c_str(), usage.c_str());
  return kExitUsage;
}

void SayLine(const Plan& plan, Console& console, const Text& line) {
  if (plan.args.json) {
    console.PrintError(TextToUtf8Lossy(line));
  } else {
    console.PrintLine(TextToUtf8Lossy(line));
  }
}

const char* OutcomeName(BookOutcome outcome) {
  switch (outcome) {
    case BookOutcome::kComplete: return "complete";
    case BookOutcome::kEpisodesFailed: return "episodes-failed";
    case BookOutcome::kBookPageFailed: return "book-page-failed";
    case BookOutcome::kStopped: return "stopped";
    case BookOutcome::kRefused: return "refused";
    case BookOutcome::kBusy: return "busy";
  }
  return "";
}

int ExitStatus(BookOutcome outcome) {
  switch (outcome) {
    case BookOutcome::kComplete: return 0;
    case BookOutcome::kStopped: return kExitStopped;
    default: return kExitFailed;
  }
}

void ConnectConsole(Plan* plan, Console* console, ControlStore* store, bool* printing) {
  if (cli::StderrIsTerminal()) {
    plan->options.progress = [console](std::int64_t received, std::int64_t total) {
      console->Progress(received, total);
    };
  }
  // The window shows only that episodes failed; here the first failed write
  // says why, once (the same reason would follow for every episode).
  auto writeFailureShown = std::make_shared<bool>(false);  // touched by the worker only
  plan->options.onWriteFailure = [console, writeFailureShown](const Text& path,
                                                              const Text& reason) {
    if (*writeFailureShown) return;
    *writeFailureShown = true;
    console->PrintError("kestrin-cli: cannot write " + TextToUtf8Lossy(path) + ": " +
                        TextToUtf8Lossy(reason));
  };

  // The pause the job reads from 编辑框2, as the window's box would hold it.
  store->WriteControl(Control::编辑框2, plan->args.pause);
  // --json replaces the lines with one object per book.
  *printing = !plan->args.json;
  // An episode whose file came cut off: its failure line says so, so that a
  // file broken on the server can be told from a network fault. The worker
  // sets the reason just before it shows the failure and waits for the line.
  struct CutOff {
    std::mutex mutex;
    Text why;
  };
  auto cutOff = std::make_shared<CutOff>();
  plan->options.onCutOff = [cutOff](int, const Text& why) {
    std::lock_guard<std::mutex> lock(cutOff->mutex);
    cutOff->why = why;
  };
  store->SetChangeHandler([console, printing, cutOff](Control control, const Text& text) {
    Text line = text;
    if (control == Control::透明标签3) {
      std::lock_guard<std::mutex> lock(cutOff->mutex);
      if (!cutOff->why.empty()) line = ConcatText(text, "（", cutOff->why, "）");
      cutOff->why.clear();
    }
    if (*printing) console->PrintLine(TextToUtf8Lossy(line));
  });
  store->SetMessageHandler([console, printing](const Text& text, const Text&) {
    if (*printing) console->PrintLine(TextToUtf8Lossy(text));
  });
}

BookEnd RunBook(const Plan& plan, std::size_t book, const BookDownloadOptions& options,
                ControlStore& store, StopSignal& stop, Console& console, bool* printing) {
  // Each book starts from the window's texts, so its lines all show.
  const bool wasPrinting = *printing;
  *printing = false;
  for (Control c : {Control::编辑框3, Control::透明标签2, Control::透明标签3}) {
    store.WriteControl(c, Text());
  }
  store.WriteControl(Control::编辑框1, plan.bookUrls[book]);
  *printing = wasPrinting;

  BookDownloadResult result = RunBookOnWorker(store, options, &stop);
  console.ClearProgress();
  std::vector<int> notTried;
  if (result.outcome == BookOutcome::kRefused) notTried = ReportRefusal(plan, result, console);

  bool playlistFailed = false;
  if (plan.args.playlist && result.outcome != BookOutcome::kStopped &&
      !result.bookFolder.empty() && result.outcome != BookOutcome::kBookPageFailed &&
      !WritePlaylist(result)) {
    console.PrintError("kestrin-cli: cannot write the playlist in " +
                       TextToUtf8Lossy(result.bookFolder));
    playlistFailed = true;
  }
  BookEnd end;
  BookFileEnd bookFile;
  // The book file depends on the episodes alone: a playlist that could not
  // be written does not keep a whole book from being joined.
  if (plan.args.m4b) {
    bookFile = JoinBook(plan, result, console, stop);
    end.bookFileRefused = bookFile.refused;
    if (bookFile.refused) end.bookFileError = bookFile.error;
    end.bookFileStopped = bookFile.stopped;
  }
  if (playlistFailed) result.outcome = BookOutcome::kEpisodesFailed;
  if (plan.args.json) {
    BookReport report;
    report.url = plan.urls[book];
    report.title = TextToUtf8Lossy(result.title);
    report.count = result.episodeCount;
    report.stored = static_cast<int>(result.storedEpisodes.size());
    report.skipped = static_cast<int>(result.skippedEpisodes.size());
    report.failed = result.failedEpisodes;
    report.notTried = std::move(notTried);
    report.folder = TextToUtf8Lossy(result.bookFolder);
    report.outcome = OutcomeName(result.outcome);
    report.m4bAsked = plan.args.m4b;
    report.m4b = TextToUtf8Lossy(bookFile.path);
    report.m4bError = TextToUtf8Lossy(bookFile.error);
    console.PrintLine(BookJson(report));
  }
  end.outcome = result.outcome;
  end.result = std::move(result);
  return end;
}

void CountBook(const BookEnd& end, Tally* tally) {
  BookOutcome outcome = end.outcome;
  // A refused join fails the book; a stopped one stops the run.
  if (end.bookFileRefused) outcome = BookOutcome::kEpisodesFailed;
  if (end.bookFileStopped) outcome = BookOutcome::kStopped;
  if (outcome == BookOutcome::kComplete) ++tally->complete;
  if (outcome == BookOutcome::kEpisodesFailed || outcome == BookOutcome::kBookPageFailed ||
      outcome == BookOutcome::kRefused || outcome == BookOutcome::kBusy) {
    ++tally->failed;
  }
  tally->status = std::max(tally->status, ExitStatus(outcome));  // the worst book decides
}

ConsoleRun::ConsoleRun(Plan* plan, Console* console) {
  ConnectConsole(plan, console, &store_, &printing_);
  InstallControlSurface(&store_);
  awake_.Hold();
}

ConsoleRun::~ConsoleRun() {
  awake_.Release();
  InstallControlSurface(nullptr);
  store_.Close();
}

Tally RunBooks(Plan* plan, Console& console, StopSignal& stop) {
  ConsoleRun run(plan, &console);
  Tally tally;
  for (std::size_t book = 0; book < plan->bookUrls.size() && !stop.StopRequested(); ++book) {
    CountBook(RunBook(*plan, book, plan->options, run.store(), stop, console, run.printing()),
              &tally);
  }
  return tally;
}

int ReportBooks(const Plan& plan, const Tally& tally, Console& console) {
  if (plan.bookUrls.size() > 1) {
    std::string summary =
        BatchSummaryUtf8(static_cast<int>(plan.bookUrls.size()), tally.complete, tally.failed);
    // Standard output stays pure JSON lines under --json.
    if (plan.args.json) {
      console.PrintError(summary);
    } else {
      console.PrintLine(summary);
    }
  }
  return tally.status;
}

int DownloadBooks(Plan* plan, Console& console, StopSignal& stop) {
  return ReportBooks(*plan, RunBooks(plan, console, stop), console);
}

int EndRun(int status, const StopSignal& stop, Console& console) {
  if (!stop.StopRequested()) return status;
  console.PrintError(TextToUtf8Lossy("已停止"));
  return kExitStopped;
}

}  // namespace kestrin::cli
