// clang-format off
// The demo site's sample book, served by the loopback server: a book page,
// episode pages in the site's formats and audio files of known content, with
// switches for the faults the end-to-end tests need. Header-only so that the
// tests run the same site in their own process.
//
//   /book/<id>.html          <h1>title</h1> ... (共<count>集)</h3>
//   /book/<id>/<n>.html      <source src="/audio/<id>/<n>.m4a?from=demo&amp;n=<n>" type="audio/mpeg" />
//   /audio/<id>/<n>.m4a      the episode's bytes: one of audioFiles (the demo-site program
//                            serves the real sample episodes), or else the loopback
//                            pattern from AudioOffset(n)
// clang-format on
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/text_encoding.h"
#include "text/text.h"
#include "tools/loopback/loopback_server.h"
#include "web/retry_after.h"
#include "web/url.h"

namespace kestrin::demo {

enum class EpisodeFault {
  kNone,
  kAudioMissing,    // the audio answers 404
  kAudioCutShort,   // half the announced bytes, then the connection closes
  kAudioStalls,     // half the bytes, then nothing (the connection stays open)
  kAudioFailsOnce,  // the first request answers 503, later ones the file
  kAudioSlow,       // the file trickles at about 1 MiB/s
  kNoMarker,        // the episode page has no <source src="...">
  kUnterminated,    // the page's <source src="... never closes its attribute
  kPageSlow,        // the episode page comes after slowPageMs
  kLyingLength,     // "Content-Length: 99999999999999999999999" before a 5-byte body
  kPartial,         // an unasked-for "206 Partial Content": the first 100 bytes of 40000
  kSlowDown,        // the first request answers 429 with "Retry-After: <retryAfterSeconds>",
                    // later ones the file
  kSlowDownDate,    // the same with Retry-After as the HTTP date that many seconds ahead
  kAudioForbidden,  // the audio answers 403
  // Bodies whose end HTTP cannot check: only the file's own boxes tell a cut one.
  kAudioNoLength,     // the whole file without a Content-Length; the connection closes after it
  kAudioCutNoLength,  // half the file without a Content-Length, then a clean close
  kAudioCutChunked,   // half the file, chunked, and the final zero-size chunk: whole as framed
};

// How the episode page spells the audio address.
enum class SourceForm {
  kRooted,    // "/audio/975/1.m4a?from=demo&amp;n=1": a reference and a rooted path
  kRelative,  // "../../audio/975/1.m4a": relative to the episode page
  kAbsolute,  // "http://127.0.0.1:<port>/audio/975/1.m4a"
  kNamed,     // "/audio/975/第1集 音频.m4a": a Chinese name with a space, as a browser
              // sends it: UTF-8, percent-encoded
};

struct BookSettings {
  std::string bookId = "975";
  std::string titleUtf8;  // empty: the sample title
  int episodes = 3;
  std::optional<std::string> countText;  // shown between "(共" and "集)"; empty: the episodes
  bool countMarker = true;               // false: the book page has no "(共..集)</h3>"
  std::int64_t audioSize = 200 * 1024;
  std::map<int, std::int64_t> sizes;  // per-episode sizes (a big episode)
  // The episodes' files: episode n is audioFiles[(n - 1) % size]. Empty: each
  // is audioSize (or sizes[n]) bytes of the loopback pattern, different per
  // episode and per audioVersion.
  std::vector<std::string> audioFiles;
  std::map<int, EpisodeFault> faults;
  SourceForm source = SourceForm::kRooted;
  int slowPageMs = 5000;
  // The audio files' version: their ETag and their bytes change with it (a
  // file replaced on the server between two runs).
  int audioVersion = 1;
  bool honourRange = true;   // false: a Range is ignored, the whole file comes (200)
  bool logRequests = false;  // one line on stderr per request, with its Range lines
  int retryAfterSeconds = 1;  // what kSlowDown and kSlowDownDate ask for
  // A refusing site: from episode refuseFrom on (0: none), its audio, and its
  // episode page when refusePages, answer refuseStatus.
  int refuseFrom = 0;
  int refuseStatus = 403;
  bool refusePages = true;
  int refuseAtMost = -1;  // refusals before the site lifts its block; -1: no end
  // A book that grows between runs: this file, read afresh at every request,
  // holds the episode count (a number); while it is missing or holds no
  // number, `episodes` counts.
  std::string episodesFile;
};

// The count an episodes file holds, or `fallback`.
inline int EpisodesFromFile(const std::string& path, int fallback) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fallback;
  char buffer[32] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[got] = '\0';
  char* end = nullptr;
  const long value = std::strtol(buffer, &end, 10);
  return end != buffer && value >= 0 && value <= 100000 ? static_cast<int>(value) : fallback;
}

// Where episode n's bytes start in the loopback pattern, so that each file is
// different and a swapped one shows.
inline std::int64_t AudioOffset(int episode, int version = 1) {
  return static_cast<std::int64_t>(episode) * 7919 +
         static_cast<std::int64_t>(version - 1) * 104729;
}

// UTF-8 of a code page 936 text (the site's pages are UTF-8).
inline std::string Utf8(const Text& text) { return TextToUtf8Lossy(text); }

// The name of episode n's audio file in SourceForm::kNamed, in UTF-8.
inline std::string NamedAudio(int n) {
  return Utf8("第") + std::to_string(n) + Utf8("集 音频") + ".m4a";
}

// The path a browser sends for a UTF-8 name: the program's own rule.
inline std::string PercentEncoded(const std::string& utf8) {
  Text text;
  return Utf8ToText(utf8, &text) ? UrlForRequest(text) : utf8;
}

class DemoSite {
 public:
  explicit DemoSite(BookSettings settings, int port = 0)
      : settings_(std::move(settings)), server_(port) {
    if (settings_.titleUtf8.empty()) settings_.titleUtf8 = Utf8("演示有声书：星河夜话");
    server_.SetHandler([this](const loopback::RecordedRequest& request,
                              loopback::CannedReply* reply) { return Handle(request, reply); });
  }

  bool Started() const { return server_.Started(); }
  int Port() const { return server_.Port(); }
  std::string BookUrl() const { return server_.Url("/book/" + Settings().bookId + ".html"); }
  // What the job takes the episode pages from ("http://127.0.0.1:<port>/book/").
  std::string EpisodePrefix() const { return server_.Url("/book/"); }
  loopback::LoopbackServer& Server() { return server_; }

  BookSettings Settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  void Change(const std::function<void(BookSettings*)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(&settings_);
  }
  std::int64_t AudioSize(int episode) const {
    BookSettings s = Settings();
    if (!s.audioFiles.empty()) return static_cast<std::int64_t>(AudioFile(s, episode).size());
    auto it = s.sizes.find(episode);
    return it != s.sizes.end() ? it->second : s.audioSize;
  }
  // Requests that reached the site for this path (query left out).
  int RequestsFor(const std::string& path) const {
    int count = 0;
    for (const auto& request : server_.Requests()) count += request.Path() == path ? 1 : 0;
    return count;
  }

 private:
  static std::string Page(const std::string& titleUtf8, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + titleUtf8 +
           "</title></head>\n<body>\n" + body + "</body></html>\n";
  }

  bool Handle(const loopback::RecordedRequest& request, loopback::CannedReply* reply) {
    BookSettings s = Settings();
    if (!s.episodesFile.empty()) s.episodes = EpisodesFromFile(s.episodesFile, s.episodes);
    const std::string path = request.Path();
    if (s.logRequests) {
      // The time of day, so that a log shows which run sent what.
      char stamp[16] = {};
      const std::time_t now = std::time(nullptr);
      if (const std::tm* local = std::localtime(&now)) std::strftime(stamp, sizeof stamp, "%H:%M:%S ", local);
      std::string line = stamp + request.method + " " + request.target;
      for (const char* name : {"Range", "If-Range"}) {
        if (auto value = request.Header(name)) line += std::string("  ") + name + ": " + *value;
      }
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    const std::string book = "/book/" + s.bookId;
    if (path == "/" || path == "/index.html") {
      *reply = loopback::CannedReply::Html(
          200,
          Page("Kestrin demo", "<p><a href=\"" + book + ".html\">" + s.titleUtf8 + "</a></p>\n"));
      return true;
    }
    if (path == book + ".html") {
      *reply = loopback::CannedReply::Html(200, BookPage(s));
      return true;
    }
    int n = 0;
    if (Number(path, book + "/", ".html", &n) && n >= 1 && n <= s.episodes) {
      if (s.refusePages && Refused(s, n)) {
        *reply = loopback::CannedReply::Html(s.refuseStatus, "refused");
        return true;
      }
      *reply = loopback::CannedReply::Html(200, EpisodePage(s, n));
      if (Fault(s, n) == EpisodeFault::kPageSlow) reply->delayMs = s.slowPageMs;
      return true;
    }
    if (Number(path, "/audio/" + s.bookId + "/", ".m4a", &n) && n >= 1 && n <= s.episodes) {
      *reply = Audio(s, n, path, request);
      return true;
    }
    for (n = 1; n <= s.episodes && s.source == SourceForm::kNamed; ++n) {
      if (path == "/audio/" + s.bookId + "/" + PercentEncoded(NamedAudio(n))) {
        *reply = Audio(s, n, path, request);
        return true;
      }
    }
    return false;  // the server's default: 404
  }

  std::string BookPage(const BookSettings& s) const {
    std::string count = s.countText.value_or(std::to_string(s.episodes));
    std::string body = "<h1>" + s.titleUtf8 + "</h1>\n";
    body += "<h3>" + Utf8("播音：演示") +
            (s.countMarker ? " (" + Utf8("共") + count + Utf8("集") + ")</h3>\n" : "</h3>\n");
    body += "<ul>\n";
    for (int n = 1; n <= s.episodes; ++n) {
      body += "<li><a href=\"/book/" + s.bookId + "/" + std::to_string(n) + ".html\">" +
              Utf8("第") + std::to_string(n) + Utf8("集") + "</a></li>\n";
    }
    return Page(s.titleUtf8, body + "</ul>\n");
  }

  std::string EpisodePage(const BookSettings& s, int n) const {
    std::string number = std::to_string(n);
    std::string body = "<h2>" + s.titleUtf8 + " " + Utf8("第") + number + Utf8("集") + "</h2>\n";
    if (Fault(s, n) == EpisodeFault::kUnterminated) {
      body +=
          "<audio controls>\n<source src=\"/audio/" + s.bookId + "/" + number + ".m4a></audio>\n";
    } else if (Fault(s, n) != EpisodeFault::kNoMarker) {
      std::string src;
      switch (s.source) {
        case SourceForm::kRooted:
          src = "/audio/" + s.bookId + "/" + number + ".m4a?from=demo&amp;n=" + number;
          break;
        case SourceForm::kRelative: src = "../../audio/" + s.bookId + "/" + number + ".m4a"; break;
        case SourceForm::kAbsolute:
          src = server_.Url("/audio/" + s.bookId + "/" + number + ".m4a");
          break;
        case SourceForm::kNamed: src = "/audio/" + s.bookId + "/" + NamedAudio(n); break;
      }
      body += "<audio controls>\n<source src=\"" + src + "\" type=\"audio/mpeg\" />\n</audio>\n";
    } else {
      body += "<p>" + Utf8("本集暂无音频") + "</p>\n";
    }
    return Page(s.titleUtf8, body);
  }

  static const std::string& AudioFile(const BookSettings& s, int n) {
    return s.audioFiles[static_cast<std::size_t>(n - 1) % s.audioFiles.size()];
  }

  // Episode n's file as it is now, served from `start`: its bytes at each offset.
  static loopback::BodyGenerator AudioBytes(const BookSettings& s, int n, std::int64_t start) {
    if (s.audioFiles.empty()) {
      const std::int64_t shift = AudioOffset(n, s.audioVersion) + start;
      return [shift](std::int64_t offset, char* out, std::size_t count) {
        loopback::FillPattern(offset + shift, out, count);
      };
    }
    auto file = std::make_shared<const std::string>(AudioFile(s, n));
    return [file, start](std::int64_t offset, char* out, std::size_t count) {
      std::memcpy(out, file->data() + start + offset, count);
    };
  }

  // A reply written out whole, whose body ends where the connection does or
  // where its chunked framing says: HTTP alone sees nothing missing.
  static loopback::CannedReply Unchecked(const BookSettings& s, int n, std::int64_t whole,
                                         EpisodeFault fault) {
    const std::int64_t size = fault == EpisodeFault::kAudioNoLength ? whole : whole / 2;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    AudioBytes(s, n, 0)(0, bytes.data(), bytes.size());
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: audio/mp4\r\nETag: " + AudioTag(s, n) + "\r\n";
    loopback::CannedReply reply;
    if (fault == EpisodeFault::kAudioCutChunked) {
      char size16[32];
      std::string body;
      for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        const std::size_t piece = std::min<std::size_t>(4096, bytes.size() - at);
        std::snprintf(size16, sizeof size16, "%zx\r\n", piece);
        body += size16 + bytes.substr(at, piece) + "\r\n";
      }
      reply.rawHead = head + "Transfer-Encoding: chunked\r\n\r\n";
      reply.body = body + "0\r\n\r\n";
    } else {
      reply.rawHead = head + "Connection: close\r\n\r\n";
      reply.body = std::move(bytes);
    }
    reply.closeAfter = true;
    return reply;
  }

  // The ETag of episode n's file as it is now.
  static std::string AudioTag(const BookSettings& s, int n) {
    return "\"v" + std::to_string(s.audioVersion) + "-" + std::to_string(n) + "\"";
  }

  // The first byte a "Range: bytes=N-" asks for, when the request may have
  // the rest: its If-Range, if any, names the file as it is now. -1: the whole file.
  static std::int64_t RangeStart(const BookSettings& s, int n,
                                 const loopback::RecordedRequest& request, std::int64_t size) {
    auto range = request.Header("Range");
    if (!s.honourRange || !range || range->compare(0, 6, "bytes=") != 0 || range->back() != '-')
      return -1;
    auto ifRange = request.Header("If-Range");
    if (ifRange && *ifRange != AudioTag(s, n)) return -1;
    const std::string digits = range->substr(6, range->size() - 7);
    if (digits.empty() || digits.size() > 15 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return -1;
    }
    const std::int64_t start = std::stoll(digits);
    return start < size ? start : -1;
  }

  loopback::CannedReply Audio(const BookSettings& s, int n, const std::string& path,
                              const loopback::RecordedRequest& request) {
    EpisodeFault fault = Fault(s, n);
    if (fault == EpisodeFault::kAudioMissing) return loopback::CannedReply::Html(404, "not found");
    if (fault == EpisodeFault::kAudioForbidden) return loopback::CannedReply::Html(403, "forbidden");
    if (Refused(s, n)) return loopback::CannedReply::Html(s.refuseStatus, "refused");
    if ((fault == EpisodeFault::kSlowDown || fault == EpisodeFault::kSlowDownDate) &&
        RequestsFor(path) <= 1) {
      loopback::CannedReply reply = loopback::CannedReply::Html(429, "slow down");
      const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
      reply.headers.push_back("Retry-After: " +
                              (fault == EpisodeFault::kSlowDown
                                   ? std::to_string(s.retryAfterSeconds)
                                   : HttpDate(now + s.retryAfterSeconds)));
      return reply;
    }
    // The request that is being answered is already recorded.
    if (fault == EpisodeFault::kAudioFailsOnce && RequestsFor(path) <= 1) {
      return loopback::CannedReply::Html(503, "busy");
    }
    if (fault == EpisodeFault::kLyingLength) {
      loopback::CannedReply reply;
      reply.rawHead =
          "HTTP/1.1 200 OK\r\nContent-Type: audio/mp4\r\n"
          "Content-Length: 99999999999999999999999\r\nConnection: close\r\n\r\n";
      reply.body = "12345";
      reply.closeAfter = true;
      return reply;
    }
    if (fault == EpisodeFault::kPartial) {
      loopback::CannedReply reply = loopback::CannedReply::Pattern(100);
      reply.status = 206;
      reply.headers = {"Content-Type: audio/mp4", "Content-Range: bytes 0-99/40000"};
      return reply;
    }
    const std::int64_t whole = AudioSize(n);
    if (fault == EpisodeFault::kAudioNoLength || fault == EpisodeFault::kAudioCutNoLength ||
        fault == EpisodeFault::kAudioCutChunked) {
      return Unchecked(s, n, whole, fault);
    }
    const std::int64_t start = RangeStart(s, n, request, whole);
    const std::int64_t size = start < 0 ? whole : whole - start;
    loopback::CannedReply reply = loopback::CannedReply::Pattern(size);
    reply.headers = {"Content-Type: audio/mp4", "ETag: " + AudioTag(s, n)};
    if (start >= 0) {
      reply.status = 206;
      reply.headers.push_back("Content-Range: bytes " + std::to_string(start) + "-" +
                              std::to_string(whole - 1) + "/" + std::to_string(whole));
    }
    reply.generator = AudioBytes(s, n, std::max<std::int64_t>(start, 0));
    if (fault == EpisodeFault::kAudioCutShort) {
      reply.fault = loopback::Fault::kShortBody;
      reply.faultAt = size / 2;
    } else if (fault == EpisodeFault::kAudioStalls) {
      reply.fault = loopback::Fault::kStallBody;
      reply.faultAt = size / 2;
    } else if (fault == EpisodeFault::kAudioSlow) {
      reply.fault = loopback::Fault::kTrickle;
      reply.trickleBytes = 64 * 1024;
      reply.trickleDelayMs = 60;
    }
    return reply;
  }

  // Whether this request of episode n's is refused (and counted as such).
  bool Refused(const BookSettings& s, int n) {
    if (s.refuseFrom <= 0 || n < s.refuseFrom) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (s.refuseAtMost >= 0 && refusals_ >= s.refuseAtMost) return false;
    ++refusals_;
    return true;
  }

  static EpisodeFault Fault(const BookSettings& s, int n) {
    auto it = s.faults.find(n);
    return it != s.faults.end() ? it->second : EpisodeFault::kNone;
  }

  // Reads the decimal number in prefix + number + suffix.
  static bool Number(const std::string& path, const std::string& prefix, const std::string& suffix,
                     int* n) {
    if (path.size() <= prefix.size() + suffix.size() ||
        path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return false;
    }
    std::string digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    *n = std::stoi(digits);
    return true;
  }

  // The server goes first (declared last): its threads call Handle.
  mutable std::mutex mutex_;
  BookSettings settings_;
  int refusals_ = 0;
  loopback::LoopbackServer server_;
};

}  // namespace kestrin::demo
