/*
 * Turns the command line into an Arguments record and builds the help text, both from two tables.
 * kVerbs has one row per verb, with its synopsis, whether it takes book addresses, a phrase for
 * errors and the function that runs it. kOptions has one row per option, with its value kind, its
 * help and an apply function that stores the value. ParseArguments looks each option up in
 * kOptions, lets the row's apply write into a local Arguments, records the verb the row names,
 * then checks the rules between options before copying the result out. UsageText walks the same
 * two tables, so a new row shows up in the help with no further code.
 */
#include "cli/arguments.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "cli/book_file_verbs.h"
#include "cli/cli_run.h"
#include "cli/feed_verbs.h"
#include "cli/follow_verbs.h"
#include "job/book_file_plan.h"
#include "job/follow_schedule.h"

namespace kestrin::cli {
namespace {

// A whole decimal number from 0 to INT_MAX.
bool ParseCount(const std::string& text, int* value) {
  // At most ten digits, which still lets 9999999999 through to the INT_MAX check below; signs,
  // spaces and exponents fail the digit loop, and leading zeros are accepted ("007" is 7).
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// A decimal number of seconds, 0 or more: "3", "2.5", ".5".
bool ParseSeconds(const std::string& text, double* value) {
  // Twelve characters at most, and only digits and one dot pass, so "." and "1.2.3" fail while
  // "3." and ".5" parse.
  if (text.empty() || text.size() > 12) return false;
  int digits = 0, dots = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++dots;
    } else {
      return false;
    }
  }
  if (digits == 0 || dots > 1) return false;
  *value = std::strtod(text.c_str(), nullptr);
  return *value <= 86400.0 * 365;  // a year of pause is surely a typing slip
}

bool Pause(const std::string& value, Arguments* args, std::string* error) {
  args->pauseGiven = true;
  // A negative pause would wait nothing: more likely a mistake than a wish.
  std::size_t dash = value.find('-', 1);
  // The search for '-' starts at the second character and a leading '-' is excluded, so "3-8"
  // splits into 3 and 8, while "-3" falls through to the whole-seconds branch, where ParseCount
  // rejects the sign.
  if (dash != std::string::npos && value[0] != '-') {
    double low = 0, high = 0;
    if (!ParseSeconds(value.substr(0, dash), &low) ||
        !ParseSeconds(value.substr(dash + 1), &high)) {
      *error = "--pause MIN-MAX takes seconds, 0 or more, not \"" + value + "\"";
      return false;
    }
    // Equal ends such as "3-3" are allowed; only a lower bound above the upper one is refused.
    if (low > high) {
      *error = "--pause MIN-MAX is reversed: \"" + value + "\"";
      return false;
    }
    args->pauseMin = low;
    args->pauseMax = high;
    return true;
  }
  int number = 0;
  if (!ParseCount(value, &number)) {
    *error = "--pause takes whole seconds, 0 or more, not \"" + value + "\"";
    return false;
  }
  // The count is stored as its decimal text, so "007" is kept as "7". Setting both bounds to -1
  // marks that no range is in force; this undoes a range from an earlier --pause, and the --follow
  // check in ParseArguments tests it with pauseMin >= 0.
  args->pause = std::to_string(number);
  args->pauseMin = args->pauseMax = -1;
  return true;
}

bool Retries(const std::string& value, Arguments* args, std::string* error) {
  int number = 0;
  // ParseCount already limits the value to 0..INT_MAX; this narrows it to 0..100.
  if (!ParseCount(value, &number) || number > 100) {
    *error = "--retries takes a number from 0 to 100, not \"" + value + "\"";
    return false;
  }
  args->retries = number;
  return true;
}

// A verb's switch: the verb is all it says.
bool Nothing(const std::string&, Arguments*, std::string*) { return true; }

// A switch: sets its field.
template <bool Arguments::*field>
bool Set(const std::string&, Arguments* args, std::string*) {
  args->*field = true;
  return true;
}

// A non-empty text value into its field; empty says `missing`.
template <std::string Arguments::*field>
bool Value(const std::string& value, Arguments* args, std::string* error, const char* missing) {
  // An empty value, e.g. from "--output=", is refused with the row's own message rather than
  // stored.
  if (value.empty()) {
    *error = missing;
    return false;
  }
  args->*field = value;
  return true;
}

// The placeholder printed after an option's name in the help.
const char* ValueName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNone: return "";
    case ValueKind::kSeconds: return "SECONDS";
    case ValueKind::kCount: return "N";
    case ValueKind::kFolder: return "DIR";
    case ValueKind::kFile: return "FILE";
    case ValueKind::kBookOrFolder: return "BOOK_URL|FOLDER";
    case ValueKind::kTime: return "HH:MM";
    case ValueKind::kSecondsOrAuto: return "SECONDS|auto";
    case ValueKind::kListen: return "ADDRESS[:PORT]|off";
  }
  return "";
}

// A linear scan for an exact name match; nullptr means an unknown option.
const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : kOptions) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// The option that names the verb.
std::string VerbName(Verb verb) {
  // Returns the first option row whose verb matches, which names a verb in error messages; the
  // fallback text is used when no row matches.
  for (const OptionRow& row : kOptions) {
    if (row.verb == verb) return row.name;
  }
  return "a book address";
}

}  // namespace

// One row per verb, in the order the usage lines print: verb, synopsis (each \n starts another
// usage line), whether it takes book addresses, a phrase used in the error when addresses are
// given, and the function that runs it. The lambdas adapt handlers that take fewer arguments.
const std::vector<VerbRow> kVerbs = {
    {Verb::kDownload, "[OPTIONS] BOOK_URL...\n[OPTIONS] --batch FILE", true, "", DownloadBooks},
    {Verb::kFollow, "[OPTIONS] --follow BOOK_URL...", true, "", RunFollow},
    {Verb::kUpdate, "[--json] [--notify] --update", false, "checks every followed book", RunUpdate},
    {Verb::kFollowing, "[--json] --following", false, "lists every followed book", ListFollowing},
    {Verb::kUnfollow, "--unfollow BOOK_URL|FOLDER", false, "names its one book", RunUnfollow},
    {Verb::kFollowTime, "--follow-time HH:MM", false, "sets the hour of every followed book",
     SetFollowTime},
    {Verb::kJoinFolder, "--m4b-folder DIR", false, "joins a folder already there", JoinFolder},
    {Verb::kServe, "--serve", false, "serves the phone feeds",
     [](Plan* plan, Console& console, StopSignal& stop) { return ServeFeeds(*plan, console, stop); }},
    {Verb::kFeedListen, "--feed-listen ADDRESS[:PORT]|off", false, "turns the phone feed on or off",
     [](Plan* plan, Console& console, StopSignal&) { return SetFeedListen(*plan, console); }},
    {Verb::kFeedNewToken, "--feed-new-token", false, "makes the feeds' secret anew",
     [](Plan* plan, Console& console, StopSignal&) { return NewFeedToken(*plan, console); }},
    {Verb::kFeeds, "[--json | --qr] --feeds", false, "lists the feeds",
     [](Plan* plan, Console& console, StopSignal&) { return ListFeeds(*plan, console); }},
};

// An unlisted verb yields the first row, the download verb.
const VerbRow& VerbOf(Verb verb) {
  for (const VerbRow& row : kVerbs) {
    if (row.verb == verb) return row;
  }
  return kVerbs.front();
}

// One row per option, in the order the help lists them. The schedule's
// options (the hour of the daily check, the notices) join the follow rows.
const std::vector<OptionRow> kOptions = {
    {"--pause", ValueKind::kSeconds,
     "pause before each episode's download, 0 or more (default 3);\n"
     "MIN-MAX: a random pause in that range, new for each episode (--pause 3-8)",
     Pause},
    {"--output", ValueKind::kFolder,
     "put the book folders in DIR, made if missing (--output ~/books; default:\n"
     "Downloads beside the program, or ~/Downloads once installed)",
     [](const std::string& v, Arguments* a, std::string* e) {
       // Each text-valued option goes through Value, with its own message for an empty value.
       return Value<&Arguments::output>(v, a, e, "--output needs a folder");
     }},
    {"--retries", ValueKind::kCount,
     "try a failed download again N times, after 2, 4, 8 ... s (--retries 3)", Retries},
    {"--skip-existing", ValueKind::kNone, "keep episodes whose file is already there and not empty",
     Set<&Arguments::skipExisting>},
    {"--continue", ValueKind::kNone,
     "keep an unfinished episode's .part and resume it next time\n(implies --skip-existing)",
     Set<&Arguments::continueParts>},
    {"--batch", ValueKind::kFile,
     "read the book addresses from FILE, one a line, # comments;\n"
     "- reads them from the standard input (--batch books.txt)",
     [](const std::string& v, Arguments* a, std::string* e) {
       return Value<&Arguments::batchFile>(v, a, e,
                                           "--batch needs a file, or - for the standard input");
     }},
    {"--playlist", ValueKind::kNone, "write <title>.m3u8 in each book folder, episodes in order",
     Set<&Arguments::playlist>},
    {"--m4b", ValueKind::kNone,
     "once every episode of a book is there, join them into one\n"
     "audiobook file, <title>.m4b in the book folder, a chapter an\n"
     "episode (the episodes stay)",
     Set<&Arguments::m4b>},
    {"--m4b-folder", ValueKind::kFolder,
     "download nothing: join the episodes 1.m4a ... N.m4a already in\n"
     "the book folder DIR into DIR/<folder name>.m4b, titled with the\n"
     "folder's name; with any episode missing it lists them and\n"
     "writes nothing",
     [](const std::string& v, Arguments* a, std::string* e) {
       return Value<&Arguments::m4bFolder>(v, a, e, "--m4b-folder needs the book's folder");
     },
     Verb::kJoinFolder},
    {"--skip-intro", ValueKind::kSecondsOrAuto,
     "with --m4b, --m4b-folder or --follow: leave the first SECONDS\n"
     "(0 to 600) of every episode out of the book file (the episodes\n"
     "stay whole); auto: the intro the episodes share, found in their\n"
     "first packets",
     [](const std::string& v, Arguments* a, std::string* e) {
       // The intro parser is called with true and the outro parser with false; their messages
       // differ only in accepting auto. skipGiven is set only after a value parses, for the later
       // check that these options come with a book file.
       if (!ParseSkipSeconds(v, true, &a->skipIntro)) {
         *e = "--skip-intro takes whole seconds from 0 to 600, or auto, not \"" + v + "\"";
         return false;
       }
       a->skipGiven = true;
       return true;
     }},
    {"--skip-outro", ValueKind::kSeconds,
     "the same for the last SECONDS (0 to 600) of every episode",
     [](const std::string& v, Arguments* a, std::string* e) {
       if (!ParseSkipSeconds(v, false, &a->skipOutro)) {
         *e = "--skip-outro takes whole seconds from 0 to 600, not \"" + v + "\"";
         return false;
       }
       a->skipGiven = true;
       return true;
     }},
    {"--follow", ValueKind::kNone,
     "follow the books: remember them with --output, --pause, --retries\n"
     "and --m4b as given (following again: new options), then fetch\n"
     "what is missing now, as --continue does",
     Nothing, Verb::kFollow},
    {"--update", ValueKind::kNone,
     "check every followed book and fetch its new episodes, one line\n"
     "a book; exit status as for downloads",
     Nothing, Verb::kUpdate},
    {"--following", ValueKind::kNone,
     "list the followed books: folder, episodes on disk, last check,\n"
     "last success, last error",
     Nothing, Verb::kFollowing},
    {"--unfollow", ValueKind::kBookOrFolder, "forget a followed book (its files stay)",
     [](const std::string& v, Arguments* a, std::string* e) {
       return Value<&Arguments::unfollow>(v, a, e, "--unfollow needs the book's address or folder");
     },
     Verb::kUnfollow},
    {"--follow-time", ValueKind::kTime,
     "check the followed books every day at HH:MM, 00:00 to 23:59\n"
     "(default 08:00; kept in kestrin.ini as [follow] time)",
     [](const std::string& v, Arguments* a, std::string* e) {
       // The time is parsed straight into followTime; any failure returns the fixed message below.
       if (!ParseScheduleTime(v, &a->followTime)) {
         *e = "--follow-time takes HH:MM, 00:00 to 23:59, not \"" + v + "\"";
         return false;
       }
       return true;
     },
     Verb::kFollowTime},
    {"--notify", ValueKind::kNone,
     "with --update: a desktop notice for each book with new episodes\n"
     "(the daily check runs kestrin-cli --update --notify)",
     Set<&Arguments::notify>},
    {"--serve", ValueKind::kNone,
     "serve the followed books as podcast feeds for a phone, on the\n"
     "address of --feed-listen, until Ctrl-C (or, started by systemd's\n"
     "socket, until 10 minutes pass with no request)",
     Nothing, Verb::kServe},
    {"--feed-listen", ValueKind::kListen,
     "turn the phone feed on, on this computer's loopback or private\n"
     "address (10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7,\n"
     "link-local), port 9075 unless given; off turns it off\n"
     "(kept in kestrin.ini as [feed] listen)",
     [](const std::string& v, Arguments* a, std::string* e) {
       return Value<&Arguments::feedListen>(v, a, e, "--feed-listen needs ADDRESS[:PORT] or off");
     },
     Verb::kFeedListen},
    {"--feed-new-token", ValueKind::kNone,
     "a new secret in the feed addresses: the old ones stop working\n"
     "at once (subscribe again)",
     Nothing, Verb::kFeedNewToken},
    {"--feeds", ValueKind::kNone,
     "list each followed book's feed address (with --json: JSON;\n"
     "with --qr: as a QR code for a phone's camera)",
     Nothing, Verb::kFeeds},
    {"--qr", ValueKind::kNone, "with --feeds: each address as a QR code in the terminal",
     Set<&Arguments::qr>},
    {"--json", ValueKind::kNone,
     "print one JSON object per book instead of the progress lines\n"
     "(kestrin-cli --json URL | jq .failed)",
     Set<&Arguments::json>},
    {"--help", ValueKind::kNone, "print this help", Set<&Arguments::help>},
};

std::string UsageText() {
  std::string text;
  for (const VerbRow& verb : kVerbs) {
    const std::string synopsis = verb.synopsis;
    // The test start <= size lets the last line, which ends at the string's end, still print. Each
    // line after the very first is indented to line up under "usage: ", e.g. the two download
    // lines.
    for (std::size_t start = 0; start <= synopsis.size();) {
      std::size_t end = synopsis.find('\n', start);
      if (end == std::string::npos) end = synopsis.size();
      text += (text.empty() ? "usage: kestrin-cli " : "       kestrin-cli ") +
              synopsis.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  // Help text starts at column 20. For example, "  --pause SECONDS" (17 characters) is padded out
  // to it, while "  --feed-listen ADDRESS[:PORT]|off" gets a line of its own.
  constexpr std::size_t kHelpColumn = 20;
  for (const OptionRow& row : kOptions) {
    std::string head = std::string("  ") + row.name;
    if (row.kind != ValueKind::kNone) head += std::string(" ") + ValueName(row.kind);
    // A head too long for its column puts the help on the next line.
    if (head.size() + 1 > kHelpColumn) {
      text += head + "\n";
      head.clear();
    }
    // Pads the head, or after the break above fills it, with spaces up to the help column.
    head.resize(kHelpColumn, ' ');
    std::string help = row.help;
    for (std::size_t start = 0; start <= help.size();) {
      std::size_t end = help.find('\n', start);
      if (end == std::string::npos) end = help.size();
      text += head + help.substr(start, end - start) + "\n";
      // Every further help line, split at its \n, starts under the first one.
      head.assign(kHelpColumn, ' ');
      start = end + 1;
    }
  }
  text +=
      "exit status: 0 all downloaded (and joined), 1 something failed or a join was\n"
      "             refused, 2 usage error, 130 stopped\n";
  return text;
}

// Draws uniformly between the two bounds in seconds and rounds to milliseconds, e.g. 3-8 gives
// 3000 to 8000; Pause has already ensured that the lower bound is not above the upper.
int DrawPauseMs(double minSeconds, double maxSeconds, std::mt19937_64* random) {
  std::uniform_real_distribution<double> seconds(minSeconds, maxSeconds);
  return static_cast<int>(std::lround(seconds(*random) * 1000));
}

bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error) {
  // Everything is parsed into a local record and copied to *out only on success, so a failure
  // leaves the caller's Arguments unchanged.
  Arguments parsed;
  bool optionsDone = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" and anything that does not start with '-' are positional, as is every argument
    // after "--".
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    // "--name value" or "--name=value".
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    // Splits at the first '=', so "--output=a=b" gives the value "a=b"; "--output=" gives an empty
    // value, which the row's apply refuses.
    std::size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    // "-h" is the only short form.
    const OptionRow* row = FindOption(name == "-h" ? "--help" : name);
    if (row == nullptr) {
      *error = "unknown option " + name;
      return false;
    }
    if (row->kind == ValueKind::kNone && hasValue) {
      *error = name + " takes no value";
      return false;
    }
    if (row->kind != ValueKind::kNone && !hasValue) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      // The next argument is taken as the value even if it starts with '-', so "--pause -3"
      // reaches Pause and is refused there.
      value = args[++i];
    }
    if (!row->apply(value, &parsed, error)) return false;
    // Repeating the same verb's option is allowed; two different verbs fail, e.g. --update with
    // --following.
    if (row->verb != Verb::kDownload) {
      // One thing at a time.
      if (parsed.verb != Verb::kDownload && parsed.verb != row->verb) {
        *error = VerbName(parsed.verb) + " and " + row->name + " go one at a time";
        return false;
      }
      parsed.verb = row->verb;
    }
  }
  // --help returns before any rule below is checked, so it works alongside any other arguments.
  if (parsed.help) {
    *out = parsed;
    return true;
  }
  // An empty argument ("$URL" unset) names no book either.
  for (const std::string& url : positional) {
    if (url.empty()) {
      *error = "the book's address is missing";
      return false;
    }
  }
  if (parsed.qr && parsed.verb != Verb::kFeeds) {
    *error = "--qr goes with --feeds";
    return false;
  }
  // Only the scheduled check notifies; a person's own --update prints.
  if (parsed.notify && parsed.verb != Verb::kUpdate) {
    *error = "--notify goes with --update";
    return false;
  }
  // Only a book file leaves anything out.
  if (parsed.skipGiven && !parsed.m4b && parsed.verb != Verb::kJoinFolder &&
      parsed.verb != Verb::kFollow) {
    *error = "--skip-intro and --skip-outro go with --m4b, --m4b-folder or --follow";
    return false;
  }
  // Verbs that take no addresses refuse positional arguments and --batch. The error joins the
  // verb's option name and phrase, e.g. "--update checks every followed book and takes no book
  // address".
  const VerbRow& verb = VerbOf(parsed.verb);
  if (!verb.takesAddresses) {
    if (!positional.empty() || !parsed.batchFile.empty()) {
      *error = VerbName(verb.verb) + " " + verb.alone + " and takes no book address";
      return false;
    }
    *out = parsed;
    return true;
  }
  // Download and follow need at least one address or a --batch file.
  if (positional.empty() && parsed.batchFile.empty()) {
    *error = "the book's address is missing";
    return false;
  }
  // A followed book is fetched with a pause in whole seconds, every time.
  if (parsed.verb == Verb::kFollow && parsed.pauseMin >= 0) {
    *error = "--follow takes --pause in whole seconds, not a range";
    return false;
  }
  // --continue implies --skip-existing, as its help says.
  if (parsed.continueParts) parsed.skipExisting = true;
  parsed.bookUrls = positional;
  *out = parsed;
  return true;
}

}  // namespace kestrin::cli
