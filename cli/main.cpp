// kestrin-cli: the book download job without a window.
//
// The main thread owns the controls (a ControlStore) and prints each text the
// job shows; the job runs on a worker thread exactly as under the window.
// Ctrl-C and SIGTERM stop it the way the button does.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "cli/arguments.h"
#include "cli/book_report.h"
#include "cli/console.h"
#include "host/control_store.h"
#include "host/files.h"
#include "host/keep_awake.h"
#include "host/run_directory.h"
#include "host/stop_signal.h"
#include "host/text_encoding.h"
#include "job/book_download.h"
#include "job/book_file_plan.h"
#include "job/safe_name.h"
#include "job/worker_run.h"
#include "media/book_file.h"

namespace {

using namespace kestrin;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;
// Refusals on this many episodes in a row end a book: the site has said no.
constexpr int kRefusalStreak = 3;

int UsageError(const std::string& what) {
  std::fprintf(stderr, "kestrin-cli: %s\n%s", what.c_str(), cli::kUsage);
  return kExitUsage;
}

#ifdef KESTRIN_TEST_HOOKS
// Only in kestrin-cli-testing, the build the tests and benchmarks run: it
// points the episode pages at their own server and shortens the fixed waits.
// The shipped kestrin-cli reads no such variable, so no inherited
// environment can send its fetches elsewhere.
void ApplyTestEnvironment(BookDownloadOptions* options) {
  if (const char* prefix = std::getenv("KESTRIN_TEST_EPISODE_PREFIX")) {
    options->episodePrefix = prefix;
  }
  if (const char* delay = std::getenv("KESTRIN_TEST_FIXED_DELAY_MS")) {
    options->fixedDelayMs = std::atoi(delay);
  }
  if (const char* delay = std::getenv("KESTRIN_TEST_RETRY_DELAY_MS")) {
    options->retryDelayMs = std::atoi(delay);
  }
  if (const char* cap = std::getenv("KESTRIN_TEST_MAX_RETRY_AFTER_MS")) {
    options->maxRetryAfterMs = std::atoi(cap);
  }
}
#endif

// The addresses of --batch FILE ("-": the standard input); false when the
// file cannot be read.
bool ReadBatch(const std::string& file, std::vector<std::string>* urls) {
  std::string content;
  if (file == "-") {
    content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (std::string& url : cli::BatchAddresses(content)) urls->push_back(std::move(url));
  return true;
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
  const std::string bytes = cli::PlaylistUtf8(episodes);
  if (!WriteWholeFile(side, ByteSet(bytes.begin(), bytes.end())) || !RenameFile(side, path)) {
    RemoveFile(side);
    return false;
  }
  return true;
}

int ExitStatus(BookOutcome outcome) {
  switch (outcome) {
    case BookOutcome::kComplete: return 0;
    case BookOutcome::kStopped: return kExitStopped;
    default: return kExitFailed;
  }
}

// What the command line asks for, ready to run. Stays where it was made:
// the pause drawn per episode refers to its arguments and random source.
struct Plan {
  cli::Arguments args;
  std::vector<std::string> urls;  // UTF-8, as given
  std::vector<Text> bookUrls;     // the same in code page 936
  Text joinFolder;                // --m4b-folder, absolute, in code page 936
  std::string joinFolderUtf8;     // the same in UTF-8
  BookDownloadOptions options;
  std::mt19937_64 random{std::random_device{}()};
};

// Reads the command line into `plan`. An exit status when the program ends
// here: the help, or a usage error (said on stderr).
std::optional<int> ReadCommandLine(int argc, char** argv, Plan* plan) {
  cli::Arguments& args = plan->args;
  std::string error;
  if (!cli::ParseArguments(cli::Utf8Arguments(argc, argv), &args, &error)) return UsageError(error);
  if (args.help) {
    std::fputs(cli::kUsage, stdout);
    return 0;
  }

  if (!args.m4bFolder.empty()) {
    // Made absolute before the current directory becomes the program's; "."
    // and a trailing separator still name the folder.
    std::error_code error;
    std::filesystem::path folder =
        std::filesystem::absolute(std::filesystem::u8path(args.m4bFolder), error)
            .lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    const std::u8string utf8 = folder.u8string();
    plan->joinFolderUtf8.assign(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    if (error || !Utf8ToText(plan->joinFolderUtf8, &plan->joinFolder)) {
      return UsageError("the folder's name holds characters that code page 936 lacks");
    }
    if (!std::filesystem::is_directory(folder, error)) {
      return UsageError("no such folder: " + args.m4bFolder);
    }
    return std::nullopt;
  }

  plan->urls = args.bookUrls;
  if (!args.batchFile.empty()) {
    if (!ReadBatch(args.batchFile, &plan->urls)) return UsageError("cannot read " + args.batchFile);
    if (plan->urls.empty()) return UsageError(args.batchFile + " names no book address");
  }
  // Texts are code page 936 inside; the command line is UTF-8.
  for (const std::string& url : plan->urls) {
    Text bookUrl;
    if (!Utf8ToText(url, &bookUrl)) {
      return UsageError("the book address holds characters that code page 936 lacks: " + url);
    }
    plan->bookUrls.push_back(bookUrl);
  }
  BookDownloadOptions& options = plan->options;
  if (!args.output.empty()) {
    Text output;
    if (!Utf8ToText(args.output, &output)) {
      return UsageError("the output folder's name holds characters that code page 936 lacks");
    }
    // Made absolute before the current directory becomes the program's.
    options.downloadsFolder = AbsolutePath(output);
  }
  options.retries = args.retries;
  options.skipExisting = args.skipExisting;
  options.continueParts = args.continueParts;
  options.refusalStreak = kRefusalStreak;
  if (args.pauseMin >= 0) {
    // Drawn afresh for each episode, so the requests keep no fixed rhythm.
    options.pauseMs = [plan](int) {
      return cli::DrawPauseMs(plan->args.pauseMin, plan->args.pauseMax, &plan->random);
    };
  }
#ifdef KESTRIN_TEST_HOOKS
  ApplyTestEnvironment(&options);
#endif
  return std::nullopt;
}

// How the books of a run ended.
struct Tally {
  int status = 0;  // the worst book's exit status
  int complete = 0;
  int failed = 0;
};

// Shows the job's texts as lines (or nothing under --json) and the progress
// bar on a terminal, the way the window would show them.
void ConnectConsole(Plan* plan, cli::Console* console, ControlStore* store, bool* printing) {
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

// A book the site refused: one line says so (on stderr under --json, whose
// standard output is JSON lines only), another which episodes were not tried.
// Returns those episodes.
std::vector<int> ReportRefusal(const Plan& plan, const BookDownloadResult& result,
                               cli::Console& console) {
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

// One line about the book file: on standard output, or on stderr under --json
// (whose standard output is JSON lines only).
void SayAboutBookFile(const Plan& plan, cli::Console& console, const Text& line) {
  if (plan.args.json) {
    console.PrintError(TextToUtf8Lossy(line));
  } else {
    console.PrintLine(TextToUtf8Lossy(line));
  }
}

// How a book file came out.
struct BookFileEnd {
  Text path;    // written here; empty: none
  Text error;   // why there is none (shown); empty: written, or stopped
  bool refused = false;  // the join itself failed: the book's status is 1
  bool stopped = false;
};

// Joins the episodes into `path` on this thread, whose run is `stop`, with
// the progress bar on a terminal; says how it went.
BookFileEnd JoinEpisodes(const Plan& plan, cli::Console& console, StopSignal& stop,
                         std::vector<Text> episodes, const Text& title, const Text& address,
                         const Text& path) {
  BookFileRequest request;
  request.episodes = std::move(episodes);
  request.title = title;
  request.address = address;
  request.outputPath = path;
  request.progress = [&console](std::int64_t written, std::int64_t total) {
    console.Progress(written, total);
  };
  BookFileResult result;
  {
    ScopedStopSignal scope(&stop);
    result = WriteBookFile(request);
  }
  console.ClearProgress();
  BookFileEnd end;
  if (result.written) {
    end.path = path;
    SayAboutBookFile(plan, console, ConcatText("已生成有声书文件：", path));
  } else if (result.stopped || stop.StopRequested()) {
    end.stopped = true;
  } else {
    end.refused = true;
    end.error = ConcatText("无法生成有声书文件：", result.error);
    SayAboutBookFile(plan, console, end.error);
  }
  return end;
}

// --m4b after a book: "<safe title>.m4b" in its folder when every episode is
// there; otherwise one line says why there is none.
BookFileEnd JoinBook(const Plan& plan, const BookDownloadResult& result, cli::Console& console,
                     StopSignal& stop) {
  BookFilePlan join = PlanBookFile(result);
  BookFileEnd end;
  if (!join.join) {
    end.error = join.reason;
    // A book page that failed has been said by the job already.
    if (result.outcome != BookOutcome::kBookPageFailed) SayAboutBookFile(plan, console, end.error);
    return end;
  }
  return JoinEpisodes(plan, console, stop, std::move(join.request.episodes), join.request.title,
                      join.request.address, join.request.outputPath);
}

// --m4b-folder: the folder's "1.m4a" ... "N.m4a" into "<folder name>.m4b"
// inside it, titled with the folder's name. The exit status.
int JoinFolder(const Plan& plan, cli::Console& console, StopSignal& stop) {
  const std::filesystem::path folder = std::filesystem::u8path(plan.joinFolderUtf8);
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const std::u8string name = it->path().filename().u8string();
    names.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
  }
  if (error) {
    console.PrintError("kestrin-cli: cannot read " + plan.joinFolderUtf8 + ": " + error.message());
    return kExitFailed;
  }
  const std::vector<int> present = cli::EpisodeNumbers(names);
  if (present.empty()) {
    console.PrintLine(TextToUtf8Lossy("文件夹里没有剧集（1.m4a、2.m4a……），未生成有声书文件"));
    return kExitFailed;
  }
  constexpr std::size_t kMaxListed = 20;
  long long count = 0;
  const std::vector<int> missing = cli::MissingEpisodes(present, kMaxListed, &count);
  if (count > 0) {
    std::string list = cli::NumberListUtf8(missing);
    if (count > static_cast<long long>(missing.size())) list += TextToUtf8Lossy("……");
    console.PrintLine(TextToUtf8Lossy(ConcatText("缺少 ", ToText(static_cast<int>(count)),
                                                 " 集：第 ")) +
                      list + TextToUtf8Lossy(" 集，未生成有声书文件"));
    return kExitFailed;
  }
  std::vector<Text> episodes;
  for (int n = 1; n <= present.back(); ++n) {
    episodes.push_back(JoinPath(plan.joinFolder, EpisodeFileName(n)));
  }
  Text title;
  const std::u8string name = folder.filename().u8string();
  Utf8ToText(std::string(reinterpret_cast<const char*>(name.data()), name.size()), &title);
  Text file = SafeFileName(title, ".m4b");
  if (file.empty()) file = "book.m4b";
  KeepAwake awake("kestrin-cli");
  awake.Hold();
  const BookFileEnd end = JoinEpisodes(plan, console, stop, std::move(episodes), title, Text(),
                                       JoinPath(plan.joinFolder, file));
  awake.Release();
  if (end.stopped) {
    console.PrintError(TextToUtf8Lossy("已停止"));
    return kExitStopped;
  }
  return end.path.empty() ? kExitFailed : 0;
}

// How one book ended: the download, and the book file when --m4b asked for one.
struct BookEnd {
  BookOutcome outcome = BookOutcome::kStopped;
  BookFileEnd bookFile;
};

// One book: its run, its playlist, its book file, its JSON object.
BookEnd RunBook(const Plan& plan, std::size_t book, ControlStore& store, StopSignal& stop,
                    cli::Console& console, bool* printing) {
  // Each book starts from the window's texts, so its lines all show.
  const bool wasPrinting = *printing;
  *printing = false;
  for (Control c : {Control::编辑框3, Control::透明标签2, Control::透明标签3}) {
    store.WriteControl(c, Text());
  }
  store.WriteControl(Control::编辑框1, plan.bookUrls[book]);
  *printing = wasPrinting;

  BookDownloadResult result = RunBookOnWorker(store, plan.options, &stop);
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
  // The book file depends on the episodes alone: a playlist that could not
  // be written does not keep a whole book from being joined.
  if (plan.args.m4b) {
    end.bookFile = JoinBook(plan, result, console, stop);
  }
  if (playlistFailed) result.outcome = BookOutcome::kEpisodesFailed;
  if (plan.args.json) {
    cli::BookReport report;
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
    report.m4b = TextToUtf8Lossy(end.bookFile.path);
    report.m4bError = TextToUtf8Lossy(end.bookFile.error);
    console.PrintLine(cli::BookJson(report));
  }
  end.outcome = result.outcome;
  return end;
}

// Runs the books one after another on the job's worker while this thread
// shows what the job shows; a stop ends the whole run.
Tally RunBooks(Plan* plan, cli::Console& console, StopSignal& stop) {
  ControlStore store;
  bool printing = true;
  ConnectConsole(plan, &console, &store, &printing);
  InstallControlSurface(&store);
  // No sleep for idleness in the middle of a book; where the system offers
  // no way, the run goes on all the same.
  KeepAwake awake("kestrin-cli");
  awake.Hold();

  Tally tally;
  for (std::size_t book = 0; book < plan->bookUrls.size() && !stop.StopRequested(); ++book) {
    const BookEnd end = RunBook(*plan, book, store, stop, console, &printing);
    BookOutcome outcome = end.outcome;
    // A refused join fails the book; a stopped one stops the run.
    if (end.bookFile.refused) outcome = BookOutcome::kEpisodesFailed;
    if (end.bookFile.stopped) outcome = BookOutcome::kStopped;
    if (outcome == BookOutcome::kComplete) ++tally.complete;
    if (outcome == BookOutcome::kEpisodesFailed || outcome == BookOutcome::kBookPageFailed ||
        outcome == BookOutcome::kRefused) {
      ++tally.failed;
    }
    tally.status = std::max(tally.status, ExitStatus(outcome));  // the worst book decides
  }
  awake.Release();
  InstallControlSurface(nullptr);
  store.Close();
  return tally;
}

// The closing line of several books and the exit status.
int Report(const Plan& plan, const Tally& tally, cli::Console& console, const StopSignal& stop) {
  if (plan.bookUrls.size() > 1) {
    std::string summary = cli::BatchSummaryUtf8(static_cast<int>(plan.bookUrls.size()),
                                                tally.complete, tally.failed);
    // Standard output stays pure JSON lines under --json.
    if (plan.args.json) {
      console.PrintError(summary);
    } else {
      console.PrintLine(summary);
    }
  }
  if (stop.StopRequested()) {
    console.PrintError(TextToUtf8Lossy("已停止"));
    return kExitStopped;
  }
  return tally.status;
}

}  // namespace

int main(int argc, char** argv) {
  cli::PrepareConsole();
  Plan plan;
  if (std::optional<int> status = ReadCommandLine(argc, argv, &plan)) return *status;

  StartHostServices();
  cli::Console console(cli::StderrIsTerminal());
  // Never destroyed: the signal thread may use it up to the process's end.
  // The handler touches nothing else; the worker wakes the store when it ends.
  static StopSignal* const stopSignal = new StopSignal;
  StopSignal& stop = *stopSignal;
  cli::InstallStopHandler([&stop] { stop.RequestStop(); });

  if (!plan.joinFolder.empty()) return JoinFolder(plan, console, stop);
  const Tally tally = RunBooks(&plan, console, stop);
  return Report(plan, tally, console, stop);
}
