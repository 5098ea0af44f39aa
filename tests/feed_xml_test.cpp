// The feed's XML: escaped whatever the title holds, dates rising and never
// in the future. Real parsers judge whole feeds in feed_server_test.py.
#include "feed/feed_xml.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// Episode n gets n, then 1000 + n as the enclosure length, then 61500 as the duration, which the
// feed shows as 62 seconds. The book page carries '&' so link escaping can be checked.
FeedChannel Channel(const std::string& title, int episodes) {
  FeedChannel channel;
  channel.titleUtf8 = title;
  channel.bookPageUtf8 = "http://site/book/1.html?a=1&b=2";
  channel.guidPrefix = "kestrin:0011223344556677:";
  channel.baseUrl = "http://192.168.1.20:9075/tok/0011223344556677/";
  channel.iconUrl = "http://192.168.1.20:9075/tok/icon.png";
  // This is the date base episodes count from; the expected pubDate of episode 2 lies two minutes
  // after it.
  channel.epoch = 1700000000;
  for (int n = 1; n <= episodes; ++n) channel.episodes.push_back({n, 1000 + n, 61500});
  return channel;
}

// The five XML special characters become entities. Control characters other than tab are dropped,
// because XML 1.0 cannot hold them. Each byte of a malformed UTF-8 sequence becomes one
// replacement sequence: the two-byte cut and overlong rows give two, the three-byte surrogate row
// gives three. In "]]>" only the '>' is escaped, which is enough to stop the sequence ending a
// CDATA section.
TEST(FeedXml, TextIsEscapedAndKeptWellFormed) {
  struct Row {
    std::string given;
    std::string written;
  };
  const Row rows[] = {
      {"A & B", "A &amp; B"},
      {"<script>", "&lt;script&gt;"},
      {"say \"hi\" 'x'", "say &quot;hi&quot; &apos;x&apos;"},
      {"\xF0\x9F\x8E\xA7 emoji", "\xF0\x9F\x8E\xA7 emoji"},
      {"\xE4\xB9\xA6\xE5\x90\x8D", "\xE4\xB9\xA6\xE5\x90\x8D"},  // 书名
      {"bell\x07 nul", "bell nul"},                              // XML 1.0 has no such character
      {"tab\tok", "tab\tok"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE4\xB9", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAE", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBF", ""},  // U+FFFF
      {"]]>", "]]&gt;"},
  };
  for (const Row& row : rows) EXPECT_EQ(XmlEscaped(row.given), row.written) << row.given;

  // A title of 200 three-byte characters must appear whole, which shows titles are not shortened.
  std::string long200;
  for (int i = 0; i < 200; ++i) long200 += "\xE4\xB9\xA6";
  const std::string xml = FeedXml(Channel(long200 + "&<\"", 2), 1800000000);
  EXPECT_NE(xml.find("<title>" + long200 + "&amp;&lt;&quot;</title>"), std::string::npos);
  EXPECT_NE(xml.find("<link>http://site/book/1.html?a=1&amp;b=2</link>"), std::string::npos);
}

// Checks the channel header, the per-episode title, episode number, enclosure, GUID, date and
// duration for episode 2, and the app name in the generator text.
TEST(FeedXml, ItemsAsPhonesNeedThem) {
  const std::string xml = FeedXml(Channel("t", 3), 1800000000);
  const char* wanted[] = {
      "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">",
      "<language>zh-cn</language>",
      "<itunes:type>serial</itunes:type>",
      "<itunes:block>yes</itunes:block>",
      "<itunes:image href=\"http://192.168.1.20:9075/tok/icon.png\"/>",
      "<title>\xE7\xAC\xAC"
      "2\xE9\x9B\x86</title>",  // 第2集
      "<itunes:episode>2</itunes:episode>",
      "<enclosure url=\"http://192.168.1.20:9075/tok/0011223344556677/2.m4a\" length=\"1002\" "
      "type=\"audio/x-m4a\"/>",
      "<guid isPermaLink=\"false\">kestrin:0011223344556677:2</guid>",
      "<pubDate>Tue, 14 Nov 2023 22:15:20 GMT</pubDate>",  // epoch + 2 minutes
      "<itunes:duration>62</itunes:duration>",             // 61.5 s, rounded
      "Kestrin",
  };
  for (const char* text : wanted) EXPECT_NE(xml.find(text), std::string::npos) << text;
  // Newest first.
  EXPECT_LT(xml.find("<itunes:episode>3<"), xml.find("<itunes:episode>1<"));
  // Enclosures use the ".m4a" extension only; the ".m4b" book name never appears.
  EXPECT_EQ(xml.find(".m4b"), std::string::npos);
}

// Dates rise strictly with the episode number and never pass now, for each of these cases: an old
// epoch, a thousand episodes followed at the very moment of now, epoch 0 (the fallback epoch is
// used instead), and a clock set back to before the epoch.
TEST(FeedXml, DatesRiseWithTheEpisodeAndNeverPassNow) {
  struct Row {
    std::int64_t epoch;
    int highest;
    std::int64_t now;
  };
  const Row rows[] = {
      {1700000000, 3, 1800000000},     // long ago
      {1700000000, 1000, 1700000000},  // followed just now: moved back as a whole
      {0, 500, 1800000000},            // an older list: the fixed date
      {1800000000, 5, 1700000000},     // a clock set back after following
  };
  for (const Row& row : rows) {
    std::int64_t previous = 0;
    for (int n = 1; n <= row.highest; ++n) {
      const std::int64_t date = EpisodeDate(row.epoch, n, row.highest, row.now);
      EXPECT_GT(date, previous) << row.epoch << " n=" << n;
      EXPECT_LE(date, row.now) << row.epoch << " n=" << n;
      previous = date;
    }
  }
  // Epoch 0 with one episode gives kFallbackFeedEpoch + 60: episode n is dated n minutes after its
  // base.
  EXPECT_EQ(EpisodeDate(0, 1, 1, 1800000000), kFallbackFeedEpoch + 60);
}

}  // namespace
}  // namespace kestrin
