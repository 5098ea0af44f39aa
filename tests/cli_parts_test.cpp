#include <gtest/gtest.h>

#include <set>

#include "cli/arguments.h"
#include "cli/book_report.h"
#include "text/utf8_bytes.h"

namespace kestrin::cli {
namespace {

TEST(BookReport, PlaylistListsTheEpisodesInNumberOrder) {
  // Players sort "1, 10, 2"; the list keeps 1, 2, 10 as given.
  EXPECT_EQ(PlaylistUtf8({1, 2, 10}), Utf8Bytes(u8"#EXTM3U\n"
                                                u8"#EXTINF:-1,第1集\n1.m4a\n"
                                                u8"#EXTINF:-1,第2集\n2.m4a\n"
                                                u8"#EXTINF:-1,第10集\n10.m4a\n"));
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
  EXPECT_EQ(
      BookJson(r),
      Utf8Bytes(u8"{\"url\":\"http://h/book/1.html\",\"title\":\"星 \\\"a\\\\b\\\"\\n\\u0001\","
                u8"\"count\":3,\"stored\":1,\"skipped\":1,\"failed\":[2],\"notTried\":[4,5],"
                u8"\"folder\":\"/o/星\",\"outcome\":\"episodes-failed\"}"));
}

TEST(BookReport, BatchSummary) {
  struct Row {
    int books, complete, failed;
    const char8_t* expected;
  };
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
  std::mt19937_64 random(7);
  struct Row {
    double min, max;
  };
  for (const Row& row : {Row{3, 8}, Row{0, 0.5}, Row{2.5, 2.5}}) {
    std::set<int> seen;
    int low = 1 << 30, high = -1;
    for (int i = 0; i < 2000; ++i) {
      int ms = DrawPauseMs(row.min, row.max, &random);
      seen.insert(ms);
      low = std::min(low, ms);
      high = std::max(high, ms);
    }
    SCOPED_TRACE(std::to_string(row.min) + "-" + std::to_string(row.max));
    EXPECT_GE(low, static_cast<int>(row.min * 1000));
    EXPECT_LE(high, static_cast<int>(row.max * 1000));
    if (row.max > row.min) {
      // Not a fixed rhythm: many values, reaching near both ends.
      EXPECT_GT(seen.size(), 100u);
      EXPECT_LT(low, row.min * 1000 + (row.max - row.min) * 50);
      EXPECT_GT(high, row.max * 1000 - (row.max - row.min) * 50);
    } else {
      EXPECT_EQ(seen.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace kestrin::cli
