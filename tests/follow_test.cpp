// The followed books' list on the disk and the lock of a book folder. The
// checks themselves run against the demo site in cli_test (FollowTest).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/files.h"
#include "host/folder_lock.h"
#include "job/book_file_plan.h"
#include "job/follow_check.h"
#include "job/followed_books.h"
#include "tests/support/temp_folder.h"

namespace kestrin {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FollowedBook Book(const Text& address, const Text& folder, const Text& title) {
  FollowedBook book;
  book.address = address;
  book.folder = folder;
  book.title = title;
  return book;
}

// The list written as it is, through its one writer.
bool SaveList(const SettingsLocation& where, const FollowList& list, Text* problem) {
  return ChangeList(
      where,
      [&](FollowList* stored) {
        *stored = list;
        return true;
      },
      problem);
}

TEST(FollowList, KeepsEveryFieldAcrossASaveAndALoad) {
  TempFolder temp;
  const SettingsLocation where{JoinPath(temp.text(), "kestrin"), "following.ini"};
  FollowList list;
  FollowedBook a = Book("http://h/book/1.html", JoinPath(temp.text(), "星河 夜话"), "星河夜话");
  a.pauseSeconds = 7;
  a.retry = true;
  a.m4b = true;
  a.lastCheck = 4102444800;  // past 2038: 64-bit
  a.lastSuccess = 1700000000;
  a.failingSince = 4102444000;
  a.episodeCount = 612;
  a.lastError = "无法读取书籍页面";
  a.failureNoticed = true;
  a.skipIntro = kAutoIntro;
  a.skipOutro = 20;
  a.feedEpoch = 1700000000;
  FollowedBook c = Book("http://h/book/2.html", "/b", "");
  c.skipIntro = 600;
  list.books = {a, c};
  Text problem;
  ASSERT_TRUE(SaveList(where, list, &problem)) << problem;
  FollowList read;
  ASSERT_TRUE(LoadFollowList(where, &read, &problem));
  EXPECT_EQ(problem, "");
  ASSERT_EQ(read.books.size(), 2u);
  EXPECT_EQ(read.books[0], a);  // every field of the table
  EXPECT_EQ(read.books[1].address, "http://h/book/2.html");
  EXPECT_EQ(read.books[1].skipIntro, 600);
  EXPECT_EQ(read.books[1].skipOutro, 0);
  // Found by its address (trimmed) or its folder.
  EXPECT_EQ(FindFollowed(&read, "  http://h/book/1.html "), &read.books[0]);
  EXPECT_EQ(FindFollowed(&read, "/b"), &read.books[1]);
  EXPECT_EQ(FindFollowed(&read, "http://h/book/3.html"), nullptr);
}

// A list that is not what the program wrote is never used in part nor
// written over: it goes aside as following.ini.broken.
TEST(FollowList, AMalformedListIsSetAsideAndSaid) {
  struct Row {
    const char* note;
    std::string bytes;
  };
  const Row rows[] = {
      {"not the INI shape", "[book1]\naddress=http://h/book/1.html\nfolder=/b\nnonsense\n"},
      {"a book without its folder", "[book1]\naddress=http://h/book/1.html\n"},
      {"a count that is no number", "[book1]\naddress=a\nfolder=/b\nepisodeCount=many\n"},
      {"a switch that is neither 0 nor 1", "[book1]\naddress=a\nfolder=/b\nm4b=yes\n"},
      {"not UTF-8", "[book1]\naddress=a\nfolder=/\xB0\xA1\n"},
      {"an intro past 600 s", "[book1]\naddress=a\nfolder=/b\nskipIntro=601\n"},
      {"an outro found by itself", "[book1]\naddress=a\nfolder=/b\nskipOutro=auto\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempFolder temp;
    const SettingsLocation where{temp.text(), "following.ini"};
    std::ofstream(temp.path() / "following.ini", std::ios::binary) << row.bytes;
    FollowList list;
    list.books.push_back(Book("stale", "stale", ""));
    Text problem;
    EXPECT_TRUE(LoadFollowList(where, &list, &problem));
    EXPECT_TRUE(list.books.empty());
    EXPECT_NE(problem.find("following.ini.broken"), Text::npos) << problem;
    EXPECT_EQ(ReadFile(temp.path() / "following.ini.broken"), row.bytes);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "following.ini"));
  }
}

// Following again changes the options and keeps what the checks learned;
// a check's record keeps options changed meanwhile; unfollowing an unknown
// book says so and changes nothing.
TEST(FollowList, FollowRecordAndUnfollowKeepEachOthersFields) {
  TempFolder temp;
  const SettingsLocation where{temp.text(), "following.ini"};
  Text problem;
  FollowedBook book = Book("http://h/book/1.html", "/b", "书");
  book.episodeCount = 3;
  ASSERT_TRUE(FollowBook(where, book, &problem)) << problem;
  FollowedBook checked = book;
  checked.lastCheck = 100;
  checked.lastError = "坏了";
  checked.pauseSeconds = 99;  // not a check's field: stays as the list has it
  ASSERT_TRUE(RecordCheck(where, checked, &problem)) << problem;
  book.m4b = true;
  book.episodeCount = 0;  // unknown here: the checked count stays
  ASSERT_TRUE(FollowBook(where, book, &problem)) << problem;
  FollowList list;
  ASSERT_TRUE(LoadFollowList(where, &list, &problem));
  ASSERT_EQ(list.books.size(), 1u);
  EXPECT_TRUE(list.books[0].m4b);
  EXPECT_EQ(list.books[0].pauseSeconds, 3);
  EXPECT_EQ(list.books[0].lastCheck, 100);
  EXPECT_EQ(list.books[0].lastError, "坏了");
  EXPECT_EQ(list.books[0].episodeCount, 3);

  EXPECT_FALSE(UnfollowBook(where, "http://h/book/2.html", &problem));
  EXPECT_NE(problem, "");
  ASSERT_TRUE(UnfollowBook(where, "/b", &problem)) << problem;
  ASSERT_TRUE(LoadFollowList(where, &list, &problem));
  EXPECT_TRUE(list.books.empty());
}

TEST(FolderLock, OneHolderAtATimeAndFreeAgainWhenLetGo) {
  TempFolder temp;
  FolderLock::Take take = FolderLock::Take::kFailed;
  std::unique_ptr<FolderLock> first = FolderLock::TryTake(temp.text(), &take);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(take, FolderLock::Take::kTaken);
  // Another holder in this very process is turned away as another process
  // would be: the window's run and its own check must not share a folder.
  EXPECT_EQ(FolderLock::TryTake(temp.text(), &take), nullptr);
  EXPECT_EQ(take, FolderLock::Take::kBusy);
  first.reset();
  EXPECT_NE(FolderLock::TryTake(temp.text(), &take), nullptr);
  EXPECT_EQ(take, FolderLock::Take::kTaken);
  // Let go, the lock leaves nothing behind: a book folder holds its episodes
  // and nothing of ours.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(temp.text())));
  // No folder: a failure, not "busy".
  EXPECT_EQ(FolderLock::TryTake(JoinPath(temp.text(), "missing"), &take), nullptr);
  EXPECT_EQ(take, FolderLock::Take::kFailed);
}

}  // namespace
}  // namespace kestrin
