/*
 * Runs table-driven checks of the command line's smaller parts: the playlist and JSON report
 * texts, how episode numbers are read from a folder's file names and which are missing, how
 * switches and verbs are parsed or refused, the batch summary, the lines read from a batch file,
 * and the random pause drawn between requests. Each test builds rows of input and expected output,
 * feeds every row to one function and compares, naming the row with SCOPED_TRACE so a failure says
 * which one. The tests share no state.
 */
#include <gtest/gtest.h>

#include <set>

#include "cli/arguments.h"
#include "cli/book_report.h"
#include "job/book_file_plan.h"
#include "text/utf8_bytes.h"

namespace kestrin::cli {
namespace {

// The list follows the order of the numbers passed in, so a caller that sorts them numerically
// gets 1, 2, 10 rather than the text order 1, 10, 2.
TEST(BookReport, PlaylistListsTheEpisodesInNumberOrder) {
  // Players sort "1, 10, 2"; the list keeps 1, 2, 10 as given.
  EXPECT_EQ(PlaylistUtf8({1, 2, 10}), Utf8Bytes(u8"#EXTM3U\n"
                                                u8"#EXTINF:-1,第1集\n1.m4a\n"
                                                u8"#EXTINF:-1,第2集\n2.m4a\n"
                                                u8"#EXTINF:-1,第10集\n10.m4a\n"));
  // An empty list still yields the header line, so the file is never empty.
  EXPECT_EQ(PlaylistUtf8({}), "#EXTM3U\n");
}

TEST(BookReport, JsonEscapesWhatAStringCannotHoldAndKeepsUtf8) {
  BookReport r;
  r.url = "http://h/book/1.html";
  r.title = Utf8Bytes(u8"星 \"a\\b\"\n\x01");  // quotes, a backslash, a line break, a control byte
  r.count = 3;
  r.stored = 1;
  r.skipped = 1;
  r.failed = {2};
  r.notTried = {4, 5};
  r.folder = Utf8Bytes(u8"/o/星");
  r.outcome = "episodes-failed";
  // The fields come in a fixed order with no spaces, and the number lists print as bare JSON
  // arrays, [2] and [4,5].
  EXPECT_EQ(
      BookJson(r),
      Utf8Bytes(u8"{\"url\":\"http://h/book/1.html\",\"title\":\"星 \\\"a\\\\b\\\"\\n\\u0001\","
                u8"\"count\":3,\"stored\":1,\"skipped\":1,\"failed\":[2],\"notTried\":[4,5],"
                u8"\"folder\":\"/o/星\",\"outcome\":\"episodes-failed\"}"));
}

// --m4b adds the book file's two fields at the end; without it the object
// is the one scripts already read.
TEST(BookReport, JsonHasTheBookFileOnlyWhenAskedFor) {
  BookReport r;
  r.url = "u";
  r.outcome = "complete";
  // The head has no closing brace: each row's tail supplies it, with or without the two book-file
  // fields before it.
  const std::string head =
      "{\"url\":\"u\",\"title\":\"\",\"count\":0,\"stored\":0,\"skipped\":0,\"failed\":[],"
      "\"notTried\":[],\"folder\":\"\",\"outcome\":\"complete\"";
  struct Row {
    const char* note;
    bool asked;
    std::string m4b, m4bError;
    std::string tail;
  };
  // When asked, an empty path or an empty error prints as null rather than "", as the written and
  // refused rows show.
  const Row rows[] = {
      {"not asked", false, "/b/x.m4b", "", "}"},
      {"written", true, "/b/x.m4b", "", ",\"m4b\":\"/b/x.m4b\",\"m4bError\":null}"},
      {"refused", true, "", "no \"MP4\"", ",\"m4b\":null,\"m4bError\":\"no \\\"MP4\\\"\"}"},
  };
  // The same report is reused across rows; only the three book-file fields change, so the head
  // stays valid for each.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    r.m4bAsked = row.asked;
    r.m4b = row.m4b;
    r.m4bError = row.m4bError;
    EXPECT_EQ(BookJson(r), head + row.tail);
  }
}

TEST(BookFolder, EpisodesAndTheNumbersMissing) {
  struct Row {
    const char* note;
    std::vector<std::string> names;
    std::vector<int> episodes;
    // Only the first three missing numbers are listed, while count receives how many are missing
    // in all.
    std::vector<int> missing;  // the first 3
    long long count;
  };
  // In the second row, 2 through 8 are missing: seven counted, 2, 3 and 4 listed; book.m4b in the
  // first row is no episode and is skipped.
  const Row rows[] = {
      {"whole", {"2.m4a", "1.m4a", "3.m4a", "book.m4b"}, {1, 2, 3}, {}, 0},
      {"numbers, not names, in order", {"10.m4a", "9.m4a", "1.m4a"}, {1, 9, 10}, {2, 3, 4}, 7},
      {"the first missing", {"2.m4a", "3.m4a"}, {2, 3}, {1}, 1},
      // Names the job never writes are no episodes.
      {"other names",
       {"01.m4a", "1.m4a.part", "1.M4A", "x.m4a", ".m4a", "-1.m4a", "1 .m4a"},
       {},
       {},
       0},
      {"a stray huge number is counted, not listed",
       {"1.m4a", "999999999.m4a"},
       {1, 999999999},
       {2, 3, 4},
       999999997},
      {"beyond an int", {"1.m4a", "9999999999.m4a"}, {1}, {}, 0},
  };
  // The huge-number row gives 999999998 - 2 + 1 = 999999997 missing, which is why count is a long
  // long; 9999999999 does not fit an int and is dropped as a name.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const std::vector<int> episodes = EpisodeNumbers(row.names);
    EXPECT_EQ(episodes, row.episodes);
    // Starting at -1 shows that MissingEpisodes writes the count even when nothing is missing and
    // the answer is 0.
    long long count = -1;
    EXPECT_EQ(MissingEpisodes(episodes, 3, &count), row.missing);
    EXPECT_EQ(count, row.count);
  }
  // The numbers are joined by the separator shown, with nothing after the last.
  EXPECT_EQ(NumberListUtf8({2, 5, 9}), Utf8Bytes(u8"2、5、9"));
}

TEST(Arguments, BookFileSwitches) {
  struct Row {
    const char* note;
    std::vector<std::string> args;
    bool ok;
    std::string error;  // its start
    bool m4b;
    std::string folder;
  };
  const Row rows[] = {
      {"--m4b with a book", {"--m4b", "http://a/book/1.html"}, true, "", true, ""},
      {"--m4b takes no value",
       {"--m4b=yes", "http://a/book/1.html"},
       false,
       "--m4b takes no value",
       false,
       ""},
      {"--m4b alone names no book", {"--m4b"}, false, "the book's address is missing", false, ""},
      {"a folder alone", {"--m4b-folder", "books/x"}, true, "", false, "books/x"},
      {"a folder with =", {"--m4b-folder=books/x"}, true, "", false, "books/x"},
      {"a folder needs its name", {"--m4b-folder"}, false, "--m4b-folder needs a value", false, ""},
      {"an empty folder name",
       {"--m4b-folder", ""},
       false,
       "--m4b-folder needs the book's folder",
       false,
       ""},
      {"a folder and a book",
       {"--m4b-folder", "x", "http://a/book/1.html"},
       false,
       "--m4b-folder joins a folder already there",
       false,
       ""},
      {"a folder and a batch",
       {"--m4b-folder", "x", "--batch", "-"},
       false,
       "--m4b-folder joins a folder already there",
       false,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    Arguments args;
    std::string error;
    EXPECT_EQ(ParseArguments(row.args, &args, &error), row.ok);
    if (!row.ok) {
      // rfind with position 0 matches only at the start, so each row needs only the opening of the
      // message.
      EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(args.m4b, row.m4b);
    EXPECT_EQ(args.m4bFolder, row.folder);
  }
}

// Each verb is an option's; one a run, a second named with the first.
TEST(Arguments, OneVerbARun) {
  struct Row {
    std::vector<std::string> args;
    Verb verb;
    std::string error;  // its start; empty: read
  };
  const Row rows[] = {
      {{"http://a/book/1.html"}, Verb::kDownload, ""},
      {{"--follow", "http://a/book/1.html"}, Verb::kFollow, ""},
      {{"--update", "--notify"}, Verb::kUpdate, ""},
      {{"--following", "--json"}, Verb::kFollowing, ""},
      {{"--unfollow", "http://a/book/1.html"}, Verb::kUnfollow, ""},
      {{"--follow-time=07:30"}, Verb::kFollowTime, ""},
      {{"--m4b-folder", "x"}, Verb::kJoinFolder, ""},
      {{"--update", "--update"}, Verb::kUpdate, ""},
      {{"--follow", "--following", "http://a/book/1.html"},
       Verb::kDownload,
       "--follow and --following go one at a time"},
      {{"--m4b-folder", "x", "--unfollow", "y"},
       Verb::kDownload,
       "--m4b-folder and --unfollow go one at a time"},
      {{"--following", "--batch", "-"},
       Verb::kDownload,
       "--following lists every followed book and takes no book address"},
      {{"--unfollow", "a", "b"},
       Verb::kDownload,
       "--unfollow names its one book and takes no book address"},
      {{"--notify", "--follow", "http://a/book/1.html"},
       Verb::kDownload,
       "--notify goes with --update"},
  };
  for (const Row& row : rows) {
    std::string line;
    // The arguments joined with spaces serve only as the trace label.
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    Arguments args;
    std::string error;
    EXPECT_EQ(ParseArguments(row.args, &args, &error), row.error.empty());
    if (!row.error.empty()) {
      EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(args.verb, row.verb);
    // VerbOf must find the row of the verb just parsed: the table and the parser agree.
    EXPECT_EQ(VerbOf(args.verb).verb, row.verb);
  }
  // Every verb has its synopsis in the usage, and every verb but the
  // download (the column's "no verb") is one option's.
  const std::string usage = UsageText();
  for (const VerbRow& verb : kVerbs) {
    // A synopsis may run over several lines; its first line must appear in the usage after
    // "kestrin-cli " and end a line.
    const std::string first =
        std::string(verb.synopsis).substr(0, std::string(verb.synopsis).find('\n'));
    EXPECT_NE(usage.find("kestrin-cli " + first + "\n"), std::string::npos) << first;
    if (verb.verb == Verb::kDownload) continue;
    int named = 0;
    // Counts the options that select this verb; exactly one may, so a verb has a single switch
    // that names it.
    for (const OptionRow& option : kOptions) named += option.verb == verb.verb ? 1 : 0;
    EXPECT_EQ(named, 1) << verb.synopsis;
  }
}

TEST(Arguments, PhoneFeedOptions) {
  struct Row {
    const char* note;
    std::vector<std::string> args;
    bool ok;
    std::string error;  // its start
  };
  const Row rows[] = {
      {"--serve alone", {"--serve"}, true, ""},
      {"--feed-listen an address", {"--feed-listen", "192.168.1.20:9075"}, true, ""},
      {"--feed-listen off", {"--feed-listen=off"}, true, ""},
      // The address is judged when it is used: a refusal is exit status 2 there.
      {"--feed-listen needs a value", {"--feed-listen"}, false, "--feed-listen needs a value"},
      {"--feed-listen empty", {"--feed-listen", ""}, false, "--feed-listen needs ADDRESS"},
      {"--feeds --json", {"--feeds", "--json"}, true, ""},
      {"--feeds --qr", {"--qr", "--feeds"}, true, ""},
      {"--qr alone", {"--qr"}, false, "--qr goes with --feeds"},
      {"--feed-new-token", {"--feed-new-token"}, true, ""},
      {"two verbs", {"--serve", "--feeds"}, false, "--serve and --feeds go one at a time"},
      {"--serve and --update", {"--serve", "--update"}, false, "--serve and --update go one"},
      {"--serve with a book",
       {"--serve", "http://a/book/1.html"},
       false,
       "--serve serves the phone feeds and takes no book address"},
      {"--feeds with a batch",
       {"--feeds", "--batch", "-"},
       false,
       "--feeds lists the feeds and takes no book address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    Arguments args;
    std::string error;
    // Only acceptance and the error's opening are checked here, not the fields that were set.
    EXPECT_EQ(ParseArguments(row.args, &args, &error), row.ok) << error;
    if (!row.ok) {
      EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    }
  }
}

TEST(BookReport, BatchSummary) {
  struct Row {
    int books, complete, failed;
    const char8_t* expected;
  };
  // Each part after the total appears only when its count is nonzero; the unfinished count is
  // books minus complete minus failed, 3 - 1 - 0 = 2 in the last row.
  const Row rows[] = {
      {3, 2, 1, u8"3 本书：2 本完成，1 本有失败"},
      {2, 2, 0, u8"2 本书：2 本完成"},
      // a stop after the first book
      {3, 1, 0, u8"3 本书：1 本完成，2 本未完成"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(BatchSummaryUtf8(row.books, row.complete, row.failed), Utf8Bytes(row.expected))
        << row.books << " " << row.complete << " " << row.failed;
  }
}

TEST(BookReport, BatchFileLines) {
  struct Row {
    const char* note;
    std::string content;
    std::vector<std::string> expected;
  };
  // A # starts a comment only at the start of a line, as the row with #top in an address shows;
  // blank lines and lines holding only spaces or tabs give nothing.
  const Row rows[] = {
      {"comments and blank lines",
       "# mine\nhttp://a/book/1.html\n\n  \t\nhttp://a/book/2.html",
       {"http://a/book/1.html", "http://a/book/2.html"}},
      {"CR LF, a byte order mark, blanks around",
       Utf8Bytes(u8"\uFEFF  http://a/book/1.html \r\n#x\r\n"),
       {"http://a/book/1.html"}},
      {"a # inside an address is kept", "http://a/book/1.html#top\n", {"http://a/book/1.html#top"}},
      {"nothing", "", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(BatchAddresses(row.content), row.expected) << row.note;
  }
}

TEST(PauseRange, DrawsAcrossTheWholeRangeAndNeverOutsideIt) {
  // A fixed seed gives the same 2000 draws each run, so the spread checks below cannot fail by
  // chance from one run to the next.
  std::mt19937_64 random(7);
  struct Row {
    double min, max;
  };
  for (const Row& row : {Row{3, 8}, Row{0, 0.5}, Row{2.5, 2.5}}) {
    std::set<int> seen;
    // low starts above any draw and high below any, so the first draw sets both.
    int low = 1 << 30, high = -1;
    for (int i = 0; i < 2000; ++i) {
      int ms = DrawPauseMs(row.min, row.max, &random);
      seen.insert(ms);
      low = std::min(low, ms);
      high = std::max(high, ms);
    }
    SCOPED_TRACE(std::to_string(row.min) + "-" + std::to_string(row.max));
    // The range is in seconds and the draws in milliseconds: 3 to 8 s must stay within 3000 to
    // 8000.
    EXPECT_GE(low, static_cast<int>(row.min * 1000));
    EXPECT_LE(high, static_cast<int>(row.max * 1000));
    if (row.max > row.min) {
      // Not a fixed rhythm: many values, reaching near both ends.
      EXPECT_GT(seen.size(), 100u);
      // The ends must be reached within a twentieth of the width: for 3 to 8 s that is (8 - 3) *
      // 50 = 250 ms, so the lowest draw must fall below 3250 and the highest above 7750.
      EXPECT_LT(low, row.min * 1000 + (row.max - row.min) * 50);
      EXPECT_GT(high, row.max * 1000 - (row.max - row.min) * 50);
    } else {
      // A range of one value, 2.5 to 2.5 s, must always give 2500.
      EXPECT_EQ(seen.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace kestrin::cli
