// kestrin-cli: the book download job without a window.
//
// The main thread owns the controls (a ControlStore) and prints each text the
// job shows; the job runs on a worker thread exactly as under the window.
// Ctrl-C and SIGTERM stop it the way the button does.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/arguments.h"
#include "cli/console.h"
#include "host/control_store.h"
#include "host/files.h"
#include "host/run_directory.h"
#include "host/stop_signal.h"
#include "host/text_encoding.h"
#include "job/book_download.h"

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

  // Texts are code page 936 inside; the command line is UTF-8.
  Text bookUrl;
  if (!Utf8ToText(args.bookUrl, &bookUrl)) {
    return UsageError("the book address holds characters that code page 936 lacks");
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
    console.PrintError("kestrin-cli: cannot write " + TextToUtf8Lossy(path) + ": " + TextToUtf8Lossy(reason));
  };

  ControlStore store;
  // What the window would hold when its button is pressed.
  store.WriteControl(Control::编辑框1, bookUrl);
  store.WriteControl(Control::编辑框2, args.pause);
  store.WriteControl(Control::按钮1, "停止下载");
  store.SetChangeHandler([&console](Control, const Text& text) {
    console.PrintLine(TextToUtf8Lossy(text));
  });
  store.SetMessageHandler([&console](const Text& text, const Text&) {
    console.PrintLine(TextToUtf8Lossy(text));
  });
  InstallControlSurface(&store);

  // Never destroyed: the signal thread may use it up to the process's end.
  // The handler touches nothing else; the worker wakes the store when it ends.
  static StopSignal* const stopSignal = new StopSignal;
  StopSignal& stop = *stopSignal;
  std::atomic<bool> done{false};
  cli::InstallStopHandler([&stop] { stop.RequestStop(); });

  BookDownloadResult result;
  std::thread worker([&] {
    ScopedStopSignal scope(&stop);
    result = RunBookDownload(options);
    done = true;
    store.Wake();
  });
  store.RunTasksUntil([&] { return done.load(); });
  worker.join();
  InstallControlSurface(nullptr);
  store.Close();
  console.ClearProgress();

  switch (result.outcome) {
    case BookOutcome::kComplete:
      return 0;
    case BookOutcome::kStopped:
      console.PrintError(TextToUtf8Lossy("已停止"));
      return kExitStopped;
    default:
      return kExitFailed;
  }
}
