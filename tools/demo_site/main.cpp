// demo-site: the sample audio book on a loopback address, for the demo and
// for trying kestrin-cli by hand. Runs until it is killed.
//
//   demo-site [--port N] [--episodes N] [--size BYTES] [--big EPISODE:MIB]
//             [--fault EPISODE:KIND]... [--title TEXT] [--count TEXT]
//             [--no-count] [--source rooted|relative|absolute] [--long-title CHARS]
//             [--audio-version N] [--no-range] [--log]
//             [--retry-after SECONDS] [--refuse-from EPISODE[:STATUS]] [--refuse-audio-only]
//   KIND: missing, short, stall, fail-once, slow, no-marker, unterminated, slow-page,
//         lying-length, partial, slow-down, slow-down-date, forbidden
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "text/utf8_bytes.h"
#include "tools/demo_site/demo_book.h"

namespace {

using kestrin::demo::EpisodeFault;

// Printed to stdout for --help, and to stderr after every error message that Fail reports.
const char kUsage[] =
    "usage: demo-site [--port N] [--episodes N] [--size BYTES] [--big EPISODE:MIB]\n"
    "                 [--fault EPISODE:KIND]... [--title TEXT] [--count TEXT] [--no-count]\n"
    "                 [--source rooted|relative|absolute] [--long-title CHARS]\n"
    "                 [--audio-version N] [--no-range] [--log]\n"
    "                 [--retry-after SECONDS] [--refuse-from EPISODE[:STATUS]]\n"
    "                 [--refuse-audio-only]\n"
    "  --audio-version N  the audio files as changed N-1 times (new ETag, new bytes)\n"
    "  --no-range         answer a Range request with the whole file\n"
    "  --log              print each request (and its Range lines) on stderr\n"
    "  --retry-after S    what slow-down and slow-down-date ask for (default 1 s)\n"
    "  --refuse-from N[:STATUS]  a refusing site: from episode N on, the pages and the\n"
    "                     audio answer STATUS (default 403)\n"
    "  --refuse-audio-only  the refusing site serves the episode pages\n"
    "  KIND: missing, short, stall, fail-once, slow, no-marker, unterminated, slow-page,\n"
    "        lying-length, partial, slow-down (429 with Retry-After in seconds, once),\n"
    "        slow-down-date (the same with an HTTP date), forbidden (the audio answers 403)\n";

// Prints the reason and then the usage text to stderr. It returns 2, which main hands back as its
// exit status, so a bad command line can be told apart from a port that cannot be opened, which
// exits with 1.
int Fail(const std::string& what) {
  std::fprintf(stderr, "demo-site: %s\n%s", what.c_str(), kUsage);
  return 2;
}

// Succeeds only when strtoll uses up the whole text and the result is not negative, so "12x", ""
// and "-3" all fail. A value too large for long long comes back clamped and still passes, so each
// caller checks its own upper bound.
bool ParseNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  return *end == '\0' && *value >= 0;
}

// Matches KIND exactly and with case, by a linear search of the table. An unknown name leaves
// *fault unchanged and returns false.
bool ParseFault(const std::string& kind, EpisodeFault* fault) {
  static const struct {
    const char* name;
    EpisodeFault fault;
  } kKinds[] = {{"missing", EpisodeFault::kAudioMissing},
                {"short", EpisodeFault::kAudioCutShort},
                {"stall", EpisodeFault::kAudioStalls},
                {"fail-once", EpisodeFault::kAudioFailsOnce},
                {"slow", EpisodeFault::kAudioSlow},
                {"no-marker", EpisodeFault::kNoMarker},
                {"unterminated", EpisodeFault::kUnterminated},
                {"slow-page", EpisodeFault::kPageSlow},
                {"lying-length", EpisodeFault::kLyingLength},
                {"partial", EpisodeFault::kPartial},
                {"slow-down", EpisodeFault::kSlowDown},
                {"slow-down-date", EpisodeFault::kSlowDownDate},
                {"forbidden", EpisodeFault::kAudioForbidden}};
  for (const auto& k : kKinds) {
    if (kind == k.name) {
      *fault = k.fault;
      return true;
    }
  }
  return false;
}

}  // namespace

// Options are read in order, and a repeated option overrides the earlier one. --big and --fault
// fill maps keyed by episode, so they add up across episodes, and for the same episode the last
// one wins.
int main(int argc, char** argv) {
  kestrin::demo::BookSettings settings;
  long long port = 8975;
  // Flags without a value are handled first and skip ahead with continue. Every other option takes
  // the next argument as its value.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--no-count") {
      settings.countMarker = false;
      continue;
    }
    if (arg == "--no-range") {
      settings.honourRange = false;
      continue;
    }
    if (arg == "--log") {
      settings.logRequests = true;
      continue;
    }
    if (arg == "--refuse-audio-only") {
      settings.refusePages = false;
      continue;
    }
    // A flag that is unknown and comes last also lands here, which is why the message covers both
    // cases.
    if (i + 1 >= argc) return Fail(arg + " needs a value or is unknown");
    std::string value = argv[++i];
    long long number = 0;
    if (arg == "--port") {
      if (!ParseNumber(value, &number) || number > 65535) return Fail("bad port: " + value);
      port = number;
    } else if (arg == "--episodes") {
      if (!ParseNumber(value, &number) || number > 100000)
        return Fail("bad episode count: " + value);
      settings.episodes = static_cast<int>(number);
    } else if (arg == "--size") {
      if (!ParseNumber(value, &number) || number == 0) return Fail("bad size: " + value);
      settings.audioSize = number;
    } else if (arg == "--big" || arg == "--fault") {
      // --big and --fault share the EPISODE:VALUE split. Episode 0 and a missing colon are
      // rejected here, but the episode is not checked against --episodes.
      std::size_t colon = value.find(':');
      long long episode = 0;
      if (colon == std::string::npos || !ParseNumber(value.substr(0, colon), &episode) ||
          episode < 1) {
        return Fail("expected EPISODE:VALUE, got " + value);
      }
      std::string rest = value.substr(colon + 1);
      if (arg == "--big") {
        if (!ParseNumber(rest, &number) || number == 0) return Fail("bad size in MiB: " + rest);
        // For example, "--big 3:10" gives episode 3 a size of 10 * 1024 * 1024 = 10485760 bytes.
        settings.sizes[static_cast<int>(episode)] = number * 1024 * 1024;
      } else {
        EpisodeFault fault;
        if (!ParseFault(rest, &fault)) return Fail("unknown fault: " + rest);
        settings.faults[static_cast<int>(episode)] = fault;
      }
    } else if (arg == "--title") {
      settings.titleUtf8 = value;  // the command line is UTF-8 like the pages
    } else if (arg == "--long-title") {
      // A title of that many Chinese characters: more than 85 do not fit one
      // name on Linux (255 UTF-8 bytes).
      if (!ParseNumber(value, &number) || number == 0 || number > 10000)
        return Fail("bad length: " + value);
      // A value of 4 builds 星书星书, because even i gives 星 and odd i gives 书. Each character is 3
      // UTF-8 bytes, so 86 characters make 258 bytes.
      settings.titleUtf8.clear();
      for (long long i = 0; i < number; ++i)
        settings.titleUtf8 += i % 2 ? kestrin::Utf8Bytes(u8"书") : kestrin::Utf8Bytes(u8"星");  // 星书...
    } else if (arg == "--audio-version") {
      if (!ParseNumber(value, &number) || number == 0 || number > 1000000)
        return Fail("bad version: " + value);
      settings.audioVersion = static_cast<int>(number);
    } else if (arg == "--retry-after") {
      // Zero is accepted here, unlike for --size and --audio-version.
      if (!ParseNumber(value, &number) || number > 1000000000)
        return Fail("bad Retry-After seconds: " + value);
      settings.retryAfterSeconds = static_cast<int>(number);
    } else if (arg == "--refuse-from") {
      // "7" has no colon, so substr(0, npos) is the whole text and the status stays 403. "7:503"
      // sets status 503. "7:" fails because the text after the colon is empty.
      std::size_t colon = value.find(':');
      long long status = 403;
      if (!ParseNumber(value.substr(0, colon), &number) || number < 1 || number > 100000 ||
          (colon != std::string::npos &&
           (!ParseNumber(value.substr(colon + 1), &status) || status < 100 || status > 599))) {
        return Fail("expected EPISODE[:STATUS], got " + value);
      }
      settings.refuseFrom = static_cast<int>(number);
      settings.refuseStatus = static_cast<int>(status);
    } else if (arg == "--count") {
      settings.countText = value;
    } else if (arg == "--source") {
      if (value == "rooted")
        settings.source = kestrin::demo::SourceForm::kRooted;
      else if (value == "relative")
        settings.source = kestrin::demo::SourceForm::kRelative;
      else if (value == "absolute")
        settings.source = kestrin::demo::SourceForm::kAbsolute;
      else
        return Fail("unknown source form: " + value);
    } else {
      return Fail("unknown option " + arg);
    }
  }

  // The site is built only after every option has been read, so it sees the final settings. The
  // cast is safe because the port was checked to be at most 65535.
  kestrin::demo::DemoSite site(settings, static_cast<int>(port));
  if (!site.Started()) {
    std::fprintf(stderr, "demo-site: cannot listen on 127.0.0.1:%lld\n", port);
    return 1;
  }
  // Flushing matters when stdout is a pipe and therefore buffered: a script waiting for this line
  // gets it at once.
  std::printf("demo site: %s\n", site.BookUrl().c_str());
  std::fflush(stdout);
  // The site answers requests on its own, so main only keeps the process alive. The loop never
  // ends.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
