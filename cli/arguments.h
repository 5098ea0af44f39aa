// kestrin-cli's command line: one table of options (kOptions), from which
// both the parser and the usage text (and so the manual page, made from
// --help) come. A new option is one row plus its use.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "desktop/user_schedule.h"

namespace kestrin::cli {

struct Arguments {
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
  // Following books (cli/follow_verbs.h): --follow makes the book addresses
  // followed books; --update checks them all; --following lists them;
  // --unfollow forgets one (an address or a folder, UTF-8).
  bool follow = false;
  bool update = false;
  bool following = false;
  std::string unfollow;
  // --follow-time HH:MM: the hour of the daily check ([follow] time).
  bool followTimeGiven = false;
  ScheduleTime followTime;
  // --notify (with --update): a desktop notice per book that earns one.
  bool notify = false;
  // The phone feed (cli/feed_verbs.h): --serve serves the feeds; --feed-listen
  // ADDRESS[:PORT]|off turns it on or off; --feed-new-token; --feeds lists the
  // feed addresses (--qr: as QR codes).
  bool serve = false;
  std::string feedListen;
  bool feedNewToken = false;
  bool feeds = false;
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
};

extern const std::vector<OptionRow> kOptions;

// The help text: the synopsis, a line or more per row of kOptions, the exit
// statuses.
std::string UsageText();

// A pause of --pause MIN-MAX: uniform over the range, in whole milliseconds.
int DrawPauseMs(double minSeconds, double maxSeconds, std::mt19937_64* random);

// Reads the arguments after the program name. false with *error set to one
// line saying what is wrong.
bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error);

}  // namespace kestrin::cli
