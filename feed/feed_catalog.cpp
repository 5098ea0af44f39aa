/*
 * Gives the feed server the followed books, and for each episode file whether it is listed and how
 * long it plays. The MP4 header is read again only when the file's size or modification time
 * changes. ReadFeedBooks and EpisodePath feed the catalog, and both WholeEpisodes and IsListed go
 * through Look, so the feed and the episode route agree on which files exist. ChannelOf and
 * IndexPage build every URL from the authority and token of the request being answered.
 */
#include "feed/feed_catalog.h"

#include "feed/feed_settings.h"
#include "host/files.h"
#include "host/serve_socket.h"
#include "host/text_encoding.h"
#include "job/book_download.h"
#include "media/mp4_box_scanner.h"
#include "media/mp4_reader.h"

namespace kestrin {

// An unreadable list gives an empty vector. Each id is taken from the address before the book is
// moved into the result.
std::vector<FeedBook> ReadFeedBooks(const SettingsLocation& following) {
  FollowList list;
  std::vector<FeedBook> books;
  if (!ReadFollowList(following, &list)) return books;
  for (FollowedBook& book : list.books) {
    FeedBook one;
    one.id = FeedBookId(book.address);
    one.book = std::move(book);
    books.push_back(std::move(one));
  }
  return books;
}

Text EpisodePath(const FollowedBook& book, int number) {
  return JoinPath(book.folder, EpisodeFileName(number));
}

// A missing or empty file is erased from the cache and gives null. A cut-off or unreadable file is
// still cached, with listed false, so it is not parsed again until its size or time changes.
const EpisodeCatalog::Known* EpisodeCatalog::Look(const Text& path) {
  std::int64_t size = 0, modified = 0;
  if (!ServedFileStamp(path, &size, &modified) || size <= 0) {
    known_.erase(path);
    return nullptr;
  }
  auto it = known_.find(path);
  if (it != known_.end() && it->second.size == size && it->second.modified == modified)
    return &it->second;
  Known known;
  known.size = size;
  known.modified = modified;
  // The follow check's test first, then the track's own length.
  if (CheckMp4File(path).shape != Mp4Shape::kCutOff) {
    FileReader reader;
    Mp4Audio audio;
    if (reader.Open(path) && ReadMp4Audio(&reader, &audio).ok && audio.timescale > 0) {
      known.listed = true;
      // An edit list's duration counts in the movie timescale, so 90000 at 1000 gives 90000 ms.
      // Otherwise the track's: 441000 at 44100 gives 10000 ms.
      if (audio.hasEdit && audio.movieTimescale > 0) {
        known.durationMs =
            static_cast<std::int64_t>(audio.editDuration * 1000 / audio.movieTimescale);
      } else {
        known.durationMs = static_cast<std::int64_t>(audio.mediaDuration * 1000 / audio.timescale);
      }
    }
  }
  return &(known_[path] = known);
}

std::vector<FeedEpisode> EpisodeCatalog::WholeEpisodes(const FollowedBook& book) {
  std::vector<FeedEpisode> episodes;
  // Episodes that are missing or not listed are skipped, so the numbers may have gaps.
  for (int n = 1; n <= book.episodeCount; ++n) {
    const Known* known = Look(EpisodePath(book, n));
    if (known == nullptr || !known->listed) continue;
    episodes.push_back({n, known->size, known->durationMs});
  }
  return episodes;
}

bool EpisodeCatalog::IsListed(const FollowedBook& book, int number) {
  // Numbers outside 1..episodeCount are refused before any file is touched.
  if (number < 1 || number > book.episodeCount) return false;
  const Known* known = Look(EpisodePath(book, number));
  return known != nullptr && known->listed;
}

FeedChannel ChannelOf(const FeedBook& book, const std::vector<FeedEpisode>& episodes,
                      const std::string& authority, const std::string& token) {
  FeedChannel channel;
  channel.titleUtf8 =
      TextToUtf8Lossy(book.book.title.empty() ? book.book.address : book.book.title);
  channel.bookPageUtf8 = TextToUtf8Lossy(book.book.address);
  // Episode 0's guid ends in the digit 0; dropping that one character leaves the prefix every
  // episode shares.
  channel.guidPrefix = EpisodeGuid(book.book.address, 0);
  channel.guidPrefix.pop_back();  // "kestrin:<id>:"
  channel.baseUrl = "http://" + authority + "/" + token + "/" + book.id + "/";
  channel.iconUrl = "http://" + authority + "/" + token + "/icon.png";
  channel.epoch = book.book.feedEpoch;
  channel.episodes = episodes;
  return channel;
}

std::string IndexPage(const std::vector<FeedBook>& books, const std::string& authority,
                      const std::string& token) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"referrer\" content=\"no-referrer\"><title>Kestrin</title></head><body>\n";
  page += "<h1>" + TextToUtf8Lossy("Kestrin 手机收听") + "</h1>\n";
  // An empty list still gets the heading and an empty list element.
  if (books.empty()) page += "<p>" + TextToUtf8Lossy("没有关注的书") + "</p>\n";
  page += "<ul>\n";
  for (const FeedBook& book : books) {
    const std::string address = FeedAddress(authority, token, book.id);
    // The title falls back to the address. Both it and the URL, which carries the request's Host,
    // are escaped.
    page +=
        "<li><b>" +
        XmlEscaped(TextToUtf8Lossy(book.book.title.empty() ? book.book.address : book.book.title)) +
        "</b><br><a href=\"" + XmlEscaped(address) + "\">" + XmlEscaped(address) + "</a></li>\n";
  }
  page +=
      "</ul>\n<p>" + TextToUtf8Lossy("用手机的播客应用订阅上面的网址。") + "</p>\n</body></html>\n";
  return page;
}

}  // namespace kestrin
