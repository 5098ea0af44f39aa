#include "cli/arguments.h"

#include <climits>
#include <cstdlib>

namespace kestrin::cli {

const char kUsage[] =
    "usage: kestrin-cli [--pause SECONDS] [--output DIR] [--retries N] [--skip-existing] BOOK_URL\n"
    "  --pause SECONDS   pause before each episode's download, 0 or more (default 3)\n"
    "  --output DIR      put the book folder in DIR, made if missing (default: Downloads beside the\n"
    "                    program; installed: your download folder, ~/Downloads by default)\n"
    "  --retries N       try a failed download again N times, after 2, 4, 8 ... s (default 0)\n"
    "  --skip-existing   keep episodes whose file is already there and not empty\n"
    "exit status: 0 all downloaded, 1 something failed, 2 usage error, 130 stopped\n";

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

}  // namespace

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
    if (name == "--help" || name == "-h" || name == "--skip-existing") {
      if (hasValue) {
        *error = name + " takes no value";
        return false;
      }
      (name == "--skip-existing" ? parsed.skipExisting : parsed.help) = true;
      continue;
    }
    if (name != "--pause" && name != "--output" && name != "--retries") {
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
      if (!ParseCount(value, &number)) {
        *error = "--pause takes whole seconds, 0 or more, not \"" + value + "\"";
        return false;
      }
      parsed.pause = std::to_string(number);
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
  if (positional.empty() || positional[0].empty()) {
    *error = "the book's address is missing";
    return false;
  }
  if (positional.size() > 1) {
    *error = "one book address only, got \"" + positional[1] + "\" too";
    return false;
  }
  parsed.bookUrl = positional[0];
  *out = parsed;
  return true;
}

}  // namespace kestrin::cli
