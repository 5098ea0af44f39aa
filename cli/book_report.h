// What kestrin-cli writes about a finished book besides the job's own texts:
// the playlist, the JSON summary for scripts, and the closing line of a run
// over several books. Pure: the caller writes the results out.
#pragma once

#include <string>
#include <vector>

namespace kestrin::cli {

// One book's end, in UTF-8.
struct BookReport {
  std::string url;
  std::string title;
  int count = 0;            // episodes the book page announced
  int stored = 0;           // downloaded by this run
  int skipped = 0;          // already there (--skip-existing)
  std::vector<int> failed;  // episode numbers, ascending
  // Not asked for at all: the site refused the episodes before them.
  std::vector<int> notTried;
  std::string folder;   // where the episodes are
  std::string outcome;  // "complete", "episodes-failed", "book-page-failed", "stopped", "refused"
  // --m4b only: the report then ends in "m4b" (the book file's path, or null)
  // and "m4bError" (why there is none, or null). Without it, the fields are
  // left out and the object stays as scripts know it.
  bool m4bAsked = false;
  std::string m4b;       // empty: null
  std::string m4bError;  // empty: null
  // --update only: the object ends in "new", the episodes this check fetched.
  bool newAsked = false;
  std::vector<int> fresh;
};

// "#EXTM3U", then "#EXTINF:-1,第n集" and "n.m4a" for each episode given,
// in the order given; lines end in "\n".
std::string PlaylistUtf8(const std::vector<int>& episodes);

// One line of JSON (no line break): the report's fields by those names.
std::string BookJson(const BookReport& report);

// "3 本书：2 本完成，1 本有失败" and, when a stop ended the run early,
// "，1 本未完成" for the books not finished.
std::string BatchSummaryUtf8(int books, int complete, int failed);

// "2、5、9" in UTF-8.
std::string NumberListUtf8(const std::vector<int>& numbers);

// The addresses of a --batch file: one a line, surrounding blanks trimmed;
// blank lines and lines starting with "#" skipped; a UTF-8 byte order mark
// and CR line ends tolerated.
std::vector<std::string> BatchAddresses(const std::string& content);

}  // namespace kestrin::cli
