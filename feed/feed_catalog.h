// What the feed server knows of the followed books, read from the follow
// list and the book folders at each request (so a check's new episode, a
// new token or an unfollow counts at once): each book's id and its whole
// episodes with their exact lengths and durations.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "feed/feed_xml.h"
#include "job/followed_books.h"
#include "text/text.h"

namespace kestrin {

struct FeedBook {
  FollowedBook book;
  std::string id;  // FeedBookId
};

// The followed books (reading only; an unreadable list is no books).
std::vector<FeedBook> ReadFeedBooks(const SettingsLocation& following);

// "<folder>/<n>.m4a".
Text EpisodePath(const FollowedBook& book, int number);

// Whole episodes by the follow check's own test (a file there, not empty,
// not cut off: job/followed_books.h WholeEpisodesOnDisk) whose track our MP4
// reader reads, for the duration. The files' headers are read once and kept
// while their length and time stay the same.
class EpisodeCatalog {
 public:
  std::vector<FeedEpisode> WholeEpisodes(const FollowedBook& book);
  // Whether episode n of the book is listed (the same test; for its route).
  bool IsListed(const FollowedBook& book, int number);

 private:
  struct Known {
    std::int64_t size = 0;
    std::int64_t modified = 0;
    bool listed = false;
    std::int64_t durationMs = 0;
  };
  const Known* Look(const Text& path);
  std::map<Text, Known> known_;
};

// The channel of a book for a request that reached the server as
// `authority` with `token` (the URLs of the enclosures and the image).
FeedChannel ChannelOf(const FeedBook& book, const std::vector<FeedEpisode>& episodes,
                      const std::string& authority, const std::string& token);

// The small HTML page of /<token>/: each book's title and feed address, for
// a phone's browser.
std::string IndexPage(const std::vector<FeedBook>& books, const std::string& authority,
                      const std::string& token);

}  // namespace kestrin
