#include "cli/arguments.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace kestrin::cli {

const char kUsage[] =
    "usage: kestrin-cli [OPTIONS] BOOK_URL...\n"
    "       kestrin-cli [OPTIONS] --batch FILE\n"
    "  --pause SECONDS   pause before each episode's download, 0 or more (default 3)\n"
    "  --pause MIN-MAX   a random pause in that range, new for each episode (--pause 3-8)\n"
    "  --output DIR      put the book folders in DIR, made if missing (--output ~/books; default:\n"
    "                    Downloads beside the program, or ~/Downloads once installed)\n"
    "  --retries N       try a failed download again N times, after 2, 4, 8 ... s (--retries 3)\n"
    "  --skip-existing   keep episodes whose file is already there and not empty\n"
    "  --continue        keep an unfinished episode's .part and resume it next time\n"
    "                    (implies --skip-existing)\n"
    "  --batch FILE      read the book addresses from FILE, one a line, # comments;\n"
    "                    - reads them from the standard input (--batch books.txt)\n"
    "  --playlist        write <title>.m3u8 in each book folder, episodes in order\n"
    "  --m4b             once every episode of a book is there, join them into one\n"
    "                    audiobook file, <title>.m4b in the book folder, a chapter an\n"
    "                    episode (the episodes stay)\n"
    "  --m4b-folder DIR  download nothing: join the episodes 1.m4a ... N.m4a already in\n"
    "                    the book folder DIR into DIR/<folder name>.m4b, titled with the\n"
    "                    folder's name; with any episode missing it lists them and\n"
    "                    writes nothing\n"
    "  --json            print one JSON object per book instead of the progress lines\n"
    "                    (kestrin-cli --json URL | jq .failed)\n"
    "exit status: 0 all downloaded (and joined), 1 something failed or a join was\n"
    "             refused, 2 usage error, 130 stopped\n";

namespace {

// A whole decimal number from 0 to INT_MAX.
bool ParseCount(const std::string& text, int* value) {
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

}  // namespace

int DrawPauseMs(double minSeconds, double maxSeconds, std::mt19937_64* random) {
  std::uniform_real_distribution<double> seconds(minSeconds, maxSeconds);
  return static_cast<int>(std::lround(seconds(*random) * 1000));
}

bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error) {
  Arguments parsed;
  bool optionsDone = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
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
    std::size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    bool* flag = name == "--help" || name == "-h" ? &parsed.help
                 : name == "--skip-existing"      ? &parsed.skipExisting
                 : name == "--continue"           ? &parsed.continueParts
                 : name == "--playlist"           ? &parsed.playlist
                 : name == "--m4b"                ? &parsed.m4b
                 : name == "--json"               ? &parsed.json
                                                  : nullptr;
    if (flag != nullptr) {
      if (hasValue) {
        *error = name + " takes no value";
        return false;
      }
      *flag = true;
      continue;
    }
    if (name != "--pause" && name != "--output" && name != "--retries" && name != "--batch" &&
        name != "--m4b-folder") {
      *error = "unknown option " + name;
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    int number = 0;
    if (name == "--pause") {
      // A negative pause would wait nothing: more likely a mistake than a wish.
      std::size_t dash = value.find('-', 1);
      if (dash != std::string::npos && value[0] != '-') {
        double low = 0, high = 0;
        if (!ParseSeconds(value.substr(0, dash), &low) ||
            !ParseSeconds(value.substr(dash + 1), &high)) {
          *error = "--pause MIN-MAX takes seconds, 0 or more, not \"" + value + "\"";
          return false;
        }
        if (low > high) {
          *error = "--pause MIN-MAX is reversed: \"" + value + "\"";
          return false;
        }
        parsed.pauseMin = low;
        parsed.pauseMax = high;
        continue;
      }
      if (!ParseCount(value, &number)) {
        *error = "--pause takes whole seconds, 0 or more, not \"" + value + "\"";
        return false;
      }
      parsed.pause = std::to_string(number);
      parsed.pauseMin = parsed.pauseMax = -1;
    } else if (name == "--batch") {
      if (value.empty()) {
        *error = "--batch needs a file, or - for the standard input";
        return false;
      }
      parsed.batchFile = value;
    } else if (name == "--m4b-folder") {
      if (value.empty()) {
        *error = "--m4b-folder needs the book's folder";
        return false;
      }
      parsed.m4bFolder = value;
    } else if (name == "--retries") {
      if (!ParseCount(value, &number) || number > 100) {
        *error = "--retries takes a number from 0 to 100, not \"" + value + "\"";
        return false;
      }
      parsed.retries = number;
    } else {
      if (value.empty()) {
        *error = "--output needs a folder";
        return false;
      }
      parsed.output = value;
    }
  }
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
  if (!parsed.m4bFolder.empty()) {
    // One thing at a time: a folder already there, or books to download.
    if (!positional.empty() || !parsed.batchFile.empty()) {
      *error = "--m4b-folder joins a folder already there and takes no book address";
      return false;
    }
    *out = parsed;
    return true;
  }
  if (positional.empty() && parsed.batchFile.empty()) {
    *error = "the book's address is missing";
    return false;
  }
  if (parsed.continueParts) parsed.skipExisting = true;
  parsed.bookUrls = positional;
  *out = parsed;
  return true;
}

}  // namespace kestrin::cli
