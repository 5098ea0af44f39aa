// What kestrin-cli's parts share: the command line made ready to run (Plan),
// the exit statuses, and the console that shows what the job shows.
//
// The main thread owns the controls (a ControlStore) and prints each text the
// job shows; the job runs on a worker thread exactly as under the window.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/console.h"
#include "host/control_store.h"
#include "desktop/keep_awake.h"
#include "host/settings_path.h"
#include "host/stop_signal.h"
#include "desktop/user_schedule.h"
#include "job/book_download.h"
#include "text/text.h"

namespace kestrin::cli {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;
// Refusals on this many episodes in a row end a book: the site has said no.
constexpr int kRefusalStreak = 3;

// What the command line asks for, ready to run. Stays where it was made:
// the pause drawn per episode refers to its arguments and random source.
struct Plan {
  Arguments args;
  std::vector<std::string> urls;  // UTF-8, as given
  std::vector<Text> bookUrls;     // the same in code page 936
  Text joinFolder;                // --m4b-folder, absolute, in code page 936
  std::string joinFolderUtf8;     // the same in UTF-8
  Text unfollow;                  // --unfollow, in code page 936
  Text unfollowFolder;            // the same as an absolute folder
  BookDownloadOptions options;
  SettingsLocation following;     // where the followed books are kept
  ScheduleSetup schedule;         // the daily check's (tests: a unit folder of their own)
  // --serve started by systemd's socket ends after this long without a
  // connection (the test variant shortens it).
  int serveIdleMs = 10 * 60 * 1000;
  std::mt19937_64 random{std::random_device{}()};
};

// Says `what` and the usage on stderr; the usage error's status.
int UsageError(const std::string& what);

// A line on standard output, or on stderr under --json (whose standard
// output is JSON lines only).
void SayLine(const Plan& plan, Console& console, const Text& line);

// Shows the job's texts as lines (or nothing while *printing is false, which
// --json makes it) and the progress bar on a terminal, the way the window
// would show them; sets the options' hooks that show things.
void ConnectConsole(Plan* plan, Console* console, ControlStore* store, bool* printing);

// A run of the job with the console showing its controls (ConnectConsole),
// the store installed as the control surface and the system kept awake (no
// sleep for idleness in the middle of a book; where the system offers no way,
// the run goes on all the same); all undone when it ends.
class ConsoleRun {
 public:
  ConsoleRun(Plan* plan, Console* console);
  ~ConsoleRun();
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;
  ControlStore& store() { return store_; }
  // Whether the job's texts are printed (false under --json).
  bool* printing() { return &printing_; }

 private:
  ControlStore store_;
  bool printing_ = true;
  KeepAwake awake_{"kestrin-cli"};
};

// "complete", "episodes-failed", ... for the JSON object.
const char* OutcomeName(BookOutcome outcome);
// 0 complete, 130 stopped, 1 otherwise.
int ExitStatus(BookOutcome outcome);

// How the books of a run ended.
struct Tally {
  int status = 0;  // the worst book's exit status
  int complete = 0;
  int failed = 0;
};

// How one book ended: the download, and the book file when --m4b asked for one.
struct BookEnd {
  BookOutcome outcome = BookOutcome::kStopped;
  BookDownloadResult result;
  bool bookFileRefused = false;  // the join failed: the book's status is 1
  Text bookFileError;            // "无法生成有声书文件：…", when refused
  bool bookFileStopped = false;
};

// One book of plan.bookUrls run with `options` on the job's worker: its run,
// its playlist, its book file (--m4b), its JSON object.
BookEnd RunBook(const Plan& plan, std::size_t book, const BookDownloadOptions& options,
                ControlStore& store, StopSignal& stop, Console& console, bool* printing);

// Counts the book's end into the tally.
void CountBook(const BookEnd& end, Tally* tally);

// Runs the books one after another while this thread shows what the job
// shows; a stop ends the whole run.
Tally RunBooks(Plan* plan, Console& console, StopSignal& stop);

// The books' closing line when there are several, and the exit status.
int ReportBooks(const Plan& plan, const Tally& tally, Console& console);

// kestrin-cli BOOK_URL...: RunBooks and its report; the exit status.
int DownloadBooks(Plan* plan, Console& console, StopSignal& stop);

// The end of every verb: a stopped run says so (on stderr) and ends with
// kExitStopped whatever the verb returned; otherwise `status`.
int EndRun(int status, const StopSignal& stop, Console& console);

}  // namespace kestrin::cli
