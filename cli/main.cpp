// kestrin-cli: the book download job without a window.
//
// The main thread owns the controls (a ControlStore) and prints each text the
// job shows; the job runs on a worker thread exactly as under the window.
// Ctrl-C and SIGTERM stop it the way the button does.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "cli/arguments.h"
#include "cli/book_report.h"
#include "cli/console.h"
#include "host/control_store.h"
#include "host/files.h"
#include "host/run_directory.h"
#include "host/stop_signal.h"
#include "host/text_encoding.h"
#include "job/book_download.h"
#include "job/safe_name.h"

namespace {

using namespace kestrin;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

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
  }
  return "";
}

// "<title>.m3u8" in the book's folder, listing every complete episode file in
// episode order; written to a side file first and renamed, so a player never
// reads half a list.
bool WritePlaylist(const BookDownloadResult& result) {
  std::vector<int> episodes;
  for (int n = 1; n <= result.episodeCount; ++n) {
    if (FileSize(JoinPath(result.bookFolder, ToText(n) + ".m4a")) > 0) episodes.push_back(n);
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

}  // namespace

int main(int argc, char** argv) {
  cli::PrepareConsole();
  cli::Arguments args;
  std::string error;
  if (!cli::ParseArguments(cli::Utf8Arguments(argc, argv), &args, &error)) return UsageError(error);
  if (args.help) {
    std::fputs(cli::kUsage, stdout);
    return 0;
  }

  std::vector<std::string> urls = args.bookUrls;
  if (!args.batchFile.empty()) {
    if (!ReadBatch(args.batchFile, &urls)) return UsageError("cannot read " + args.batchFile);
    if (urls.empty()) return UsageError(args.batchFile + " names no book address");
  }
  // Texts are code page 936 inside; the command line is UTF-8.
  std::vector<Text> bookUrls;
  for (const std::string& url : urls) {
    Text bookUrl;
    if (!Utf8ToText(url, &bookUrl)) {
      return UsageError("the book address holds characters that code page 936 lacks: " + url);
    }
    bookUrls.push_back(bookUrl);
  }
  BookDownloadOptions options;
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
  std::mt19937_64 random{std::random_device{}()};
  if (args.pauseMin >= 0) {
    // Drawn afresh for each episode, so the requests keep no fixed rhythm.
    options.pauseMs = [&args, &random](int) {
      return cli::DrawPauseMs(args.pauseMin, args.pauseMax, &random);
    };
  }
#ifdef KESTRIN_TEST_HOOKS
  ApplyTestEnvironment(&options);
#endif

  StartHostServices();

  cli::Console console(cli::StderrIsTerminal());
  if (cli::StderrIsTerminal()) {
    options.progress = [&console](std::int64_t received, std::int64_t total) {
      console.Progress(received, total);
    };
  }

  // The window shows only that episodes failed; here the first failed write
  // says why, once (the same reason would follow for every episode).
  bool writeFailureShown = false;  // touched by the worker thread only
  options.onWriteFailure = [&console, &writeFailureShown](const Text& path, const Text& reason) {
    if (writeFailureShown) return;
    writeFailureShown = true;
    console.PrintError("kestrin-cli: cannot write " + TextToUtf8Lossy(path) + ": " +
                       TextToUtf8Lossy(reason));
  };

  ControlStore store;
  // What the window would hold when its button is pressed.
  store.WriteControl(Control::编辑框2, args.pause);
  store.WriteControl(Control::按钮1, "停止下载");
  // --json replaces the lines with one object per book.
  bool printing = !args.json;
  store.SetChangeHandler([&console, &printing](Control, const Text& text) {
    if (printing) console.PrintLine(TextToUtf8Lossy(text));
  });
  store.SetMessageHandler([&console, &printing](const Text& text, const Text&) {
    if (printing) console.PrintLine(TextToUtf8Lossy(text));
  });
  InstallControlSurface(&store);

  // Never destroyed: the signal thread may use it up to the process's end.
  // The handler touches nothing else; the worker wakes the store when it ends.
  static StopSignal* const stopSignal = new StopSignal;
  StopSignal& stop = *stopSignal;
  cli::InstallStopHandler([&stop] { stop.RequestStop(); });

  int status = 0;
  int complete = 0, failed = 0;
  for (std::size_t book = 0; book < bookUrls.size() && !stop.StopRequested(); ++book) {
    // Each book starts from the window's texts, so its lines all show.
    const bool wasPrinting = printing;
    printing = false;
    for (Control c : {Control::编辑框3, Control::透明标签2, Control::透明标签3}) {
      store.WriteControl(c, Text());
    }
    store.WriteControl(Control::编辑框1, bookUrls[book]);
    printing = wasPrinting;

    std::atomic<bool> done{false};
    BookDownloadResult result;
    std::thread worker([&] {
      ScopedStopSignal scope(&stop);
      result = RunBookDownload(options);
      done = true;
      store.Wake();
    });
    store.RunTasksUntil([&] { return done.load(); });
    worker.join();
    console.ClearProgress();

    if (args.playlist && result.outcome != BookOutcome::kStopped && !result.bookFolder.empty() &&
        result.outcome != BookOutcome::kBookPageFailed && !WritePlaylist(result)) {
      console.PrintError("kestrin-cli: cannot write the playlist in " +
                         TextToUtf8Lossy(result.bookFolder));
      result.outcome = BookOutcome::kEpisodesFailed;
    }
    if (args.json) {
      cli::BookReport report;
      report.url = urls[book];
      report.title = TextToUtf8Lossy(result.title);
      report.count = result.episodeCount;
      report.stored = static_cast<int>(result.storedEpisodes.size());
      report.skipped = static_cast<int>(result.skippedEpisodes.size());
      report.failed = result.failedEpisodes;
      report.folder = TextToUtf8Lossy(result.bookFolder);
      report.outcome = OutcomeName(result.outcome);
      console.PrintLine(cli::BookJson(report));
    }
    if (result.outcome == BookOutcome::kComplete) ++complete;
    if (result.outcome == BookOutcome::kEpisodesFailed ||
        result.outcome == BookOutcome::kBookPageFailed) {
      ++failed;
    }
    status = std::max(status, ExitStatus(result.outcome));  // the worst book decides
  }
  InstallControlSurface(nullptr);
  store.Close();

  if (bookUrls.size() > 1) {
    std::string summary =
        cli::BatchSummaryUtf8(static_cast<int>(bookUrls.size()), complete, failed);
    // Standard output stays pure JSON lines under --json.
    if (args.json) {
      console.PrintError(summary);
    } else {
      console.PrintLine(summary);
    }
  }
  if (stop.StopRequested()) {
    console.PrintError(TextToUtf8Lossy("已停止"));
    return kExitStopped;
  }
  return status;
}
