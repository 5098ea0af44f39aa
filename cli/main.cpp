// kestrin-cli: the book download job without a window. Here the command line
// is read and made ready, and its verb run (cli/arguments.h: kVerbs). Ctrl-C and SIGTERM stop it
// the way the button does.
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
#include "cli/book_file_verbs.h"
#include "cli/book_report.h"
#include "cli/cli_run.h"
#include "cli/console.h"
#include "cli/feed_verbs.h"
#include "cli/follow_verbs.h"
#include "host/files.h"
#include "host/run_directory.h"
#include "host/settings_path.h"
#include "host/stop_signal.h"
#include "host/text_encoding.h"
#include "job/book_download.h"

namespace {

using namespace kestrin;
using cli::Plan;
using cli::UsageError;
using cli::kExitStopped;

#ifdef KESTRIN_TEST_HOOKS
// Only in kestrin-cli-testing, the build the tests and benchmarks run: it
// points the episode pages at their own server and shortens the fixed waits.
// The shipped kestrin-cli reads no such variable, so no inherited
// environment can send its fetches elsewhere.
void ApplyTestEnvironment(Plan* plan) {
  BookDownloadOptions* options = &plan->options;
  // The followed books' list of a test's own, wherever the platform keeps
  // the user's (under wine no variable moves the roaming folder).
  if (const char* folder = std::getenv("KESTRIN_TEST_SETTINGS_FOLDER")) {
    Utf8ToText(folder, &plan->following.folder);
  }
  // The daily check's units in a folder of the test's own (Linux), run by
  // this very program: no user manager is told.
  if (const char* folder = std::getenv("KESTRIN_TEST_UNIT_FOLDER")) {
    Utf8ToText(folder, &plan->schedule.unitFolder);
    plan->schedule.program = JoinPath(RunDirectory(), "kestrin-cli-testing");
  }
  if (const char* idle = std::getenv("KESTRIN_TEST_SERVE_IDLE_MS")) {
    plan->serveIdleMs = std::atoi(idle);
  }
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

// Reads the command line into `plan`. An exit status when the program ends
// here: the help, or a usage error (said on stderr).
std::optional<int> ReadCommandLine(int argc, char** argv, Plan* plan) {
  cli::Arguments& args = plan->args;
  std::string error;
  if (!cli::ParseArguments(cli::Utf8Arguments(argc, argv), &args, &error)) return UsageError(error);
  if (args.help) {
    std::fputs(cli::UsageText().c_str(), stdout);
    return 0;
  }

  if (args.verb == cli::Verb::kJoinFolder) {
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

  plan->following = FollowingLocation();
  if (!args.unfollow.empty()) {
    Text unfollow;
    if (!Utf8ToText(args.unfollow, &unfollow)) {
      return UsageError("the address or folder holds characters that code page 936 lacks");
    }
    plan->unfollow = unfollow;
    // A folder relative to here, made absolute before the current directory
    // becomes the program's; with or without its last separator.
    plan->unfollowFolder = AbsolutePath(unfollow);
    while (plan->unfollowFolder.size() > 1 && plan->unfollowFolder.back() == kPathSeparator[0])
      plan->unfollowFolder.pop_back();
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
  options.refusalStreak = cli::kRefusalStreak;
  if (args.pauseMin >= 0) {
    // Drawn afresh for each episode, so the requests keep no fixed rhythm.
    options.pauseMs = [plan](int) {
      return cli::DrawPauseMs(plan->args.pauseMin, plan->args.pauseMax, &plan->random);
    };
  }
#ifdef KESTRIN_TEST_HOOKS
  ApplyTestEnvironment(plan);
#endif
  return std::nullopt;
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

  return cli::EndRun(cli::VerbOf(plan.args.verb).run(&plan, console, stop), stop, console);
}
