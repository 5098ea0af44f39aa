/*
 * Builds the texts the command line writes about books: an M3U playlist, one JSON object per book,
 * the closing line of a run over several books, numbered lists and the addresses of a batch file.
 * Nothing is written here. The caller prints or saves each result.
 */
#include "cli/book_report.h"

#include <algorithm>

#include "job/book_download.h"
#include "text/json.h"
#include "text/utf8_bytes.h"

namespace kestrin::cli {

std::string PlaylistUtf8(const std::vector<int>& episodes) {
  std::string out = "#EXTM3U\n";
  for (int n : episodes) {
    const std::string number = std::to_string(n);
    // The file's name is ASCII: the same bytes in UTF-8.
    out += "#EXTINF:-1," + Utf8Bytes(u8"第") + number + Utf8Bytes(u8"集") + "\n" +
           EpisodeFileName(n) + "\n";
  }
  return out;
}

namespace {

// Only a run asked for the book file says what became of it: without --m4b
// the object ends at "outcome".
std::string M4bJson(const BookReport& r) {
  if (!r.m4bAsked) return "";
  // An empty string becomes JSON null, so a missing path or error reads as null rather than "".
  auto stringOrNull = [](const std::string& s) { return s.empty() ? std::string("null") : JsonString(s); };
  return ",\"m4b\":" + stringOrNull(r.m4b) + ",\"m4bError\":" + stringOrNull(r.m4bError);
}

}  // namespace

std::string BookJson(const BookReport& r) {
  return "{\"url\":" + JsonString(r.url) + ",\"title\":" + JsonString(r.title) +
         ",\"count\":" + std::to_string(r.count) + ",\"stored\":" + std::to_string(r.stored) +
         ",\"skipped\":" + std::to_string(r.skipped) + ",\"failed\":" + JsonNumbers(r.failed) +
         ",\"notTried\":" + JsonNumbers(r.notTried) + ",\"folder\":" + JsonString(r.folder) +
         ",\"outcome\":" + JsonString(r.outcome) + M4bJson(r) +
         (r.newAsked ? ",\"new\":" + JsonNumbers(r.fresh) : std::string()) + "}";
}

std::string BatchSummaryUtf8(int books, int complete, int failed) {
  std::string out = std::to_string(books) + Utf8Bytes(u8" 本书：") + std::to_string(complete) +
                    Utf8Bytes(u8" 本完成");
  if (failed > 0) out += Utf8Bytes(u8"，") + std::to_string(failed) + Utf8Bytes(u8" 本有失败");
  // Books counted neither complete nor failed are the ones a stop left: 5 books, 2 complete, 1
  // failed gives 2 unfinished.
  const int unfinished = books - complete - failed;
  if (unfinished > 0) out += Utf8Bytes(u8"，") + std::to_string(unfinished) + Utf8Bytes(u8" 本未完成");
  return out;
}

std::string NumberListUtf8(const std::vector<int>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += Utf8Bytes(u8"、");
    out += std::to_string(numbers[i]);
  }
  return out;
}

std::vector<std::string> BatchAddresses(const std::string& content) {
  std::vector<std::string> out;
  // A UTF-8 byte order mark is skipped only at the very start of the content.
  std::size_t start = content.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  // `<=` lets a last line without a newline be read; content ending in '\n' yields one empty line,
  // which the blank check drops.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    const char* blanks = " \t\r\f\v";
    std::size_t first = line.find_first_not_of(blanks);
    if (first != std::string::npos) {
      // The blanks include '\r', so CRLF line ends are trimmed away with the spaces.
      line = line.substr(first, line.find_last_not_of(blanks) - first + 1);
      // The "#" test comes after trimming, so an indented comment line is skipped too.
      if (line[0] != '#') out.push_back(line);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace kestrin::cli
