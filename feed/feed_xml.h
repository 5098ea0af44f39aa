// A followed book's podcast feed: RSS 2.0 with the iTunes namespace, written
// from what is known of the book (pure: the caller reads the folder).
//
// One item per whole episode file, never the growing .m4b: players resume
// with a Range request, and an enclosure whose bytes change under its URL
// breaks them. Each item:
//   <title>第n集</title>, <itunes:episode>n</itunes:episode>,
//   <enclosure url=".../n.m4a" length="exact bytes" type="audio/x-m4a"/>,
//   <itunes:duration>seconds</itunes:duration> (exact, from the MP4 file),
//   <pubDate> epoch + n minutes (rising with n, never in the future),
//   <guid isPermaLink="false"> of the book's address and n only.
// The channel: the book's title, itunes:type serial (oldest first in the
// apps that read it), language zh-cn, itunes:block yes (kept out of any
// directory), Kestrin's icon, a description naming Kestrin and the book page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

namespace kestrin {

struct FeedEpisode {
  int number = 0;               // n of <n>.m4a
  std::int64_t bytes = 0;       // the file's exact length
  std::int64_t durationMs = 0;  // from the MP4 reader
};

struct FeedChannel {
  std::string titleUtf8;              // the book's title (converted at the edge)
  std::string bookPageUtf8;           // the book's address on the site
  std::string guidPrefix;             // "kestrin:<book id>:" (EpisodeGuid without n)
  std::string baseUrl;                // "http://<host>/<token>/<id>/": the episodes' URLs
  std::string iconUrl;                // "http://<host>/<token>/icon.png"
  std::int64_t epoch = 0;             // FollowedBook::feedEpoch (0: kFallbackFeedEpoch)
  std::vector<FeedEpisode> episodes;  // ascending numbers, whole files only
};

// The date of books whose list predates the field: 2020-01-01 00:00 UTC.
inline constexpr std::int64_t kFallbackFeedEpoch = 1577836800;

// Episode n's date: epoch + n minutes, moved back as a whole when the
// highest episode would otherwise be dated after `now` (a book that grew by
// more than a day of minutes), so that dates still rise strictly with n.
std::int64_t EpisodeDate(std::int64_t epoch, int number, int highest, std::int64_t now);

// The feed's bytes (UTF-8), items newest first. Text is escaped for XML
// (&, <, >, ", '), characters XML 1.0 forbids are dropped and bytes that are
// not UTF-8 become U+FFFD, so any title comes out well-formed.
std::string FeedXml(const FeedChannel& channel, std::int64_t now);

// Text escaped for XML content or a double-quoted attribute (see FeedXml).
std::string XmlEscaped(std::string_view utf8);

}  // namespace kestrin
