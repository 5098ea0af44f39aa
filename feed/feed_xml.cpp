/*
 * Builds a podcast RSS feed as one UTF-8 string. FeedXml writes the fixed channel fields, then one
 * item per episode, walking the list from its end. Every piece of caller text passes through
 * XmlEscaped, and every item is dated with EpisodeDate. XmlEscaped reads its input one UTF-8
 * sequence at a time through Utf8SequenceLength, so a bad byte is replaced and a forbidden
 * character dropped without disturbing the bytes that follow. FeedXml takes the highest number
 * from the last episode, so it relies on the list being in ascending order.
 */
#include "feed/feed_xml.h"

#include <algorithm>

#include "host/text_encoding.h"
#include "web/retry_after.h"

namespace kestrin {
namespace {

// The length of the UTF-8 sequence at `at` (1-4), 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at, std::uint32_t* code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, so the caller replaces only its
  // lead byte and tries again at the next byte.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E4 B8 AD gives 0x4 << 12 | 0x38 << 6 | 0x2D = 0x4E2D.
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // kLeast is indexed by length, so E0 80 80 decodes to 0, which is below 0x800, and is refused.
  if (value < kLeast[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  *code = value;
  return length;
}

std::string Element(const char* name, std::string_view text) {
  // Only the text is escaped; the element name is written raw, so callers must pass a literal XML
  // name.
  return std::string("<") + name + ">" + XmlEscaped(text) + "</" + name + ">";
}

std::string Utf8(const Text& text) { return TextToUtf8Lossy(text); }

}  // namespace

std::string XmlEscaped(std::string_view utf8) {
  std::string out;
  // The 16 extra bytes only leave room for a few entities; the string still grows when more are
  // needed.
  out.reserve(utf8.size() + 16);
  for (std::size_t at = 0; at < utf8.size();) {
    std::uint32_t code = 0;
    const std::size_t length = Utf8SequenceLength(utf8, at, &code);
    // An invalid byte advances only one place, so each byte of a broken sequence becomes its own
    // replacement character.
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      ++at;
      continue;
    }
    // XML 1.0's Char: tab, newline, carriage return, and U+0020 up, except
    // the surrogates (already refused) and U+FFFE, U+FFFF.
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                         (code >= 0x20 && code != 0xFFFE && code != 0xFFFF);
    // A disallowed character is skipped without replacement, so control characters simply vanish
    // from the output.
    if (allowed) {
      switch (code) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Other allowed characters are copied as their input bytes, which Utf8SequenceLength has
        // already checked.
        default: out.append(utf8.substr(at, length));
      }
    }
    at += length;
  }
  return out;
}

std::int64_t EpisodeDate(std::int64_t epoch, int number, int highest, std::int64_t now) {
  // A zero or negative epoch counts as unset.
  if (epoch <= 0) epoch = kFallbackFeedEpoch;
  const std::int64_t latest = epoch + 60 * static_cast<std::int64_t>(highest);
  // Example: epoch 1000, highest 5, now 1200. Latest is 1300, which is 100 past now, so epoch
  // becomes 900, episode 5 is dated 1200 and episode 3 is dated 1080.
  if (latest > now) epoch -= latest - now;
  return epoch + 60 * static_cast<std::int64_t>(number);
}

std::string FeedXml(const FeedChannel& channel, std::int64_t now) {
  // The last episode is the highest only because the list is ascending. An empty list gives 0 and
  // skips lastBuildDate below.
  const int highest = channel.episodes.empty() ? 0 : channel.episodes.back().number;
  std::string xml;
  xml.reserve(1024 + channel.episodes.size() * 480);
  xml +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">\n"
      "<channel>\n";
  xml += Element("title", channel.titleUtf8) + "\n";
  xml += Element("link", channel.bookPageUtf8) + "\n";
  const std::string description =
      Utf8("Kestrin 从 ") + channel.bookPageUtf8 + Utf8(" 下载的有声书，在这台电脑上供手机收听。");
  xml += Element("description", description) + "\n";
  xml += Element("itunes:summary", description) + "\n";
  xml += "<language>zh-cn</language>\n";
  xml += "<itunes:type>serial</itunes:type>\n";
  // Never listed in a directory, even if the address leaks.
  xml += "<itunes:block>yes</itunes:block>\n";
  xml += "<itunes:explicit>false</itunes:explicit>\n";
  xml += Element("itunes:author", "Kestrin") + "\n";
  xml += Element("generator", "Kestrin") + "\n";
  xml += "<image>" + Element("url", channel.iconUrl) + Element("title", channel.titleUtf8) +
         Element("link", channel.bookPageUtf8) + "</image>\n";
  // The icon URL goes inside a double-quoted attribute, which is safe to write because XmlEscaped
  // turns the quote into an entity.
  xml += "<itunes:image href=\"" + XmlEscaped(channel.iconUrl) + "\"/>\n";
  if (!channel.episodes.empty()) {
    // The build date is the highest episode's own date, so it equals the newest pubDate.
    xml += Element("lastBuildDate", HttpDate(EpisodeDate(channel.epoch, highest, highest, now))) +
           "\n";
  }
  const std::string episodeWord = Utf8("第");
  const std::string episodeEnd = Utf8("集");
  // Newest first, as feeds are read.
  for (auto it = channel.episodes.rbegin(); it != channel.episodes.rend(); ++it) {
    const std::string n = std::to_string(it->number);
    // Rounds to the nearest second with a floor of 1: 1499 ms gives 1, 1500 ms gives 2, and 0 ms
    // gives 1.
    const std::int64_t seconds = std::max<std::int64_t>(1, (it->durationMs + 500) / 1000);
    xml += "<item>";
    xml += "<title>" + episodeWord + n + episodeEnd + "</title>";
    xml += "<itunes:episode>" + n + "</itunes:episode>";
    xml += "<itunes:episodeType>full</itunes:episodeType>";
    // n is made only of digits, so it needs no escaping. The URL ends in <n>.m4a, the form
    // RouteTarget parses back into an episode number.
    xml += "<enclosure url=\"" + XmlEscaped(channel.baseUrl) + n + ".m4a\" length=\"" +
           std::to_string(it->bytes) + "\" type=\"audio/x-m4a\"/>";
    // The guid depends on the prefix and n alone, so it stays the same when the file's size or
    // date changes.
    xml += "<guid isPermaLink=\"false\">" + XmlEscaped(channel.guidPrefix) + n + "</guid>";
    xml +=
        "<pubDate>" + HttpDate(EpisodeDate(channel.epoch, it->number, highest, now)) + "</pubDate>";
    xml += "<itunes:duration>" + std::to_string(seconds) + "</itunes:duration>";
    xml += "</item>\n";
  }
  xml += "</channel>\n</rss>\n";
  return xml;
}

}  // namespace kestrin
