// kestrin-cli's command line: one table of options (kOptions), from which
// both the parser and the usage text (and so the manual page, made from
// --help) come. A new option is one row plus its use. A verb (what the run
// does: download, follow, update...) is an option whose row names it, and a
// row of kVerbs: its synopsis, whether it takes book addresses, and the
// function that runs it.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "desktop/user_schedule.h"

namespace kestrin {
class StopSignal;
}

namespace kestrin::cli {

struct Plan;
class Console;

// What a run does; one a run. kDownload is no option's: the books named.
enum class Verb {
  kDownload,    // the books' episodes (cli/cli_run.h)
  kJoinFolder,  // --m4b-folder DIR (cli/book_file_verbs.h)
  kFollow,      // --follow BOOK_URL... (cli/follow_verbs.h, as the rest)
  kUpdate,      // --update
  kFollowing,   // --following
  kUnfollow,    // --unfollow BOOK_URL|FOLDER
  kFollowTime,  // --follow-time HH:MM
  // The phone feed (cli/feed_verbs.h).
  kServe,         // --serve
  kFeedListen,    // --feed-listen ADDRESS[:PORT]|off
  kFeedNewToken,  // --feed-new-token
  kFeeds,         // --feeds
};

struct Arguments {
  Verb verb = Verb::kDownload;
  std::string pause = "3";  // seconds, as 编辑框2 would hold them
  bool pauseGiven = false;  // --pause was on the command line
  // --pause MIN-MAX: a random pause in that range, drawn per episode; both
  // -1 for a fixed pause.
  double pauseMin = -1;
  double pauseMax = -1;
  std::string output;  // UTF-8; empty: the Downloads folder beside the program
  int retries = 0;
  bool skipExisting = false;
  bool continueParts = false;  // keep and resume .part files; implies skipExisting
  bool playlist = false;
  // Join each book whose every episode is there into "<title>.m4b" in its folder.
  bool m4b = false;
  // UTF-8; non-empty: download nothing, join the episodes of this folder into
  // "<folder>/<folder name>.m4b".
  std::string m4bFolder;
  // --skip-intro / --skip-outro: whole seconds left out of each episode in
  // the book file (the intro -1: auto, found by itself); job/book_file_plan.h.
  int skipIntro = 0;
  int skipOutro = 0;
  bool skipGiven = false;
  bool json = false;
  bool help = false;
  // --unfollow's book: an address or a folder, UTF-8.
  std::string unfollow;
  // --follow-time HH:MM: the hour of the daily check ([follow] time).
  ScheduleTime followTime;
  // --notify (with --update): a desktop notice per book that earns one.
  bool notify = false;
  // --feed-listen's ADDRESS[:PORT]|off; --qr (with --feeds): the feed
  // addresses as QR codes.
  std::string feedListen;
  bool qr = false;
  std::vector<std::string> bookUrls;  // UTF-8, in the order given
  std::string batchFile;              // UTF-8; "-" for the standard input
};

// What an option's value is, as the usage text names it.
enum class ValueKind {
  kNone,           // a switch
  kSeconds,        // SECONDS
  kCount,          // N
  kFolder,         // DIR
  kFile,           // FILE
  kBookOrFolder,   // BOOK_URL|FOLDER
  kTime,           // HH:MM
  kSecondsOrAuto,  // SECONDS|auto
  kListen,         // ADDRESS[:PORT]|off
};

struct OptionRow {
  const char* name;  // "--pause"
  ValueKind kind;
  // The help, one line or several joined by "\n" (each further line is
  // indented under the first).
  const char* help;
  // Takes the value (empty for a switch) into the arguments; false with
  // *error set to one line when the value is not what the option takes.
  bool (*apply)(const std::string& value, Arguments* args, std::string* error);
  // The verb the option names (a second verb on the line is refused);
  // kDownload: a plain option.
  Verb verb = Verb::kDownload;
};

extern const std::vector<OptionRow> kOptions;

struct VerbRow {
  Verb verb;
  // The usage's synopsis lines after "kestrin-cli " ("\n" between them).
  const char* synopsis;
  // Whether book addresses (or --batch) go with it; when not, `alone` says
  // what it does instead, for the usage error ("--update checks every
  // followed book and takes no book address").
  bool takesAddresses;
  const char* alone;
  // Runs the verb; the exit status (a stop is said after it, cli/cli_run.h:
  // EndRun).
  int (*run)(Plan* plan, Console& console, StopSignal& stop);
};

// In the synopsis's order.
extern const std::vector<VerbRow> kVerbs;
const VerbRow& VerbOf(Verb verb);

// The help text: the synopsis, a line or more per row of kOptions, the exit
// statuses.
std::string UsageText();

// A pause of --pause MIN-MAX: uniform over the range, in whole milliseconds.
int DrawPauseMs(double minSeconds, double maxSeconds, std::mt19937_64* random);

// Reads the arguments after the program name. false with *error set to one
// line saying what is wrong.
bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error);

}  // namespace kestrin::cli
