#include "app/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/files.h"
#include "support/temp_folder.h"

namespace kestrin {
namespace {

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct LoadRow {
  const char* what;
  const char* file;  // nullptr: none
  bool skip, retry, open;
};

TEST(WindowOptionsTest, ReadsTheSettingsFile) {
  const LoadRow rows[] = {
      {"no file: every item off", nullptr, false, false, false},
      {"all on", "[options]\nskip_existing=1\nretry=1\nopen_folder=1\n", true, true, true},
      {"only \"1\" turns an item on", "[options]\nskip_existing=yes\nretry=true\nopen_folder=0\n",
       false, false, false},
      {"other section", "[other]\nskip_existing=1\n", false, false, false},
      {"unknown key beside", "[options]\nfuture=1\nretry=1\n", false, true, false},
      {"malformed: nothing of it counts", "[options]\nskip_existing=1\n\x01\x02garbage\n", false,
       false, false},
  };
  for (const LoadRow& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder temp;
    if (row.file != nullptr) std::ofstream(temp.path() / "kestrin.ini", std::ios::binary) << row.file;
    WindowOptions options({{temp.text(), "kestrin.ini"}, [](const Text&) { return true; }});
    EXPECT_EQ(options.Checked(OptionId::kSkipExisting), row.skip);
    EXPECT_EQ(options.Checked(OptionId::kRetry), row.retry);
    EXPECT_EQ(options.Checked(OptionId::kOpenFolder), row.open);
    // Reading writes nothing.
    if (row.file != nullptr) {
      EXPECT_EQ(Contents(temp.path() / "kestrin.ini"), row.file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(temp.path() / "kestrin.ini"));
    }
  }
}

TEST(WindowOptionsTest, ActivateWritesTheKeyAndTheNextStartReadsIt) {
  TempFolder temp;
  const Text folder = JoinPath(temp.text(), "kestrin");
  std::filesystem::create_directories(temp.path() / "kestrin");
  std::ofstream(temp.path() / "kestrin" / "kestrin.ini", std::ios::binary)
      << "; mine\n[options]\nfuture=2\n";
  {
    WindowOptions options({{folder, "kestrin.ini"}, {}});
    EXPECT_TRUE(options.Activate(OptionId::kSkipExisting));
    EXPECT_TRUE(options.Checked(OptionId::kSkipExisting));
  }
  EXPECT_EQ(Contents(temp.path() / "kestrin" / "kestrin.ini"),
            "; mine\n[options]\nfuture=2\nskip_existing=1\n");
  WindowOptions again({{folder, "kestrin.ini"}, {}});
  EXPECT_TRUE(again.Checked(OptionId::kSkipExisting));
  EXPECT_TRUE(again.Activate(OptionId::kSkipExisting));
  EXPECT_EQ(Contents(temp.path() / "kestrin" / "kestrin.ini"),
            "; mine\n[options]\nfuture=2\nskip_existing=0\n");
}

TEST(WindowOptionsTest, DefaultsLeaveTheRunAsDesigned) {
  TempFolder temp;
  WindowOptions options({{temp.text(), "kestrin.ini"}, {}});
  BookDownloadOptions run;
  options.ApplyTo(&run, nullptr);
  const BookDownloadOptions designed;
  EXPECT_EQ(run.skipExisting, designed.skipExisting);
  EXPECT_EQ(run.continueParts, designed.continueParts);
  EXPECT_EQ(run.retries, designed.retries);
  EXPECT_EQ(run.refusalStreak, designed.refusalStreak);
  EXPECT_FALSE(run.closingNote);
  EXPECT_FALSE(run.onBookEnd);
}

TEST(WindowOptionsTest, CheckedItemsSetTheRun) {
  TempFolder temp;
  std::ofstream(temp.path() / "kestrin.ini", std::ios::binary)
      << "[options]\nskip_existing=1\nretry=1\n";
  WindowOptions options({{temp.text(), "kestrin.ini"}, {}});
  BookDownloadOptions run;
  options.ApplyTo(&run, nullptr);
  EXPECT_TRUE(run.skipExisting);
  EXPECT_TRUE(run.continueParts);
  EXPECT_EQ(run.retries, 3);
  EXPECT_EQ(run.refusalStreak, 3);
  ASSERT_TRUE(run.closingNote);

  struct NoteRow {
    const char* what;
    std::vector<int> skipped, failed;
    Text note;
  };
  const NoteRow rows[] = {
      {"nothing skipped: no line", {}, {}, ""},
      {"two skipped", {1, 2}, {}, "跳过已下载的 2 集"},
      {"skipped beside failures", {1}, {3}, "跳过已下载的 1 集"},
  };
  for (const NoteRow& row : rows) {
    SCOPED_TRACE(row.what);
    BookDownloadResult result;
    result.skippedEpisodes = row.skipped;
    result.failedEpisodes = row.failed;
    EXPECT_EQ(run.closingNote(result), row.note);
  }
}

}  // namespace
}  // namespace kestrin
