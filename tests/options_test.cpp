/*
 * Tests the options dialog's state and what it feeds to a download run. WindowOptions reads an ini
 * file's [options] keys, Activate flips an item and writes it back, and ApplyTo copies the checked
 * items into BookDownloadOptions, including a closingNote callback. JoinBookFile joins a finished
 * book's .m4a episodes into one .m4b while reporting progress through a control surface and
 * honouring a stop signal. The following list's helpers are tested too: FollowingRows turns a
 * followed book into cells, KeptSelection keeps a selection across a refill, and
 * FollowingPlacement positions the dialog within the work area.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/following.h"
#include "app/window_scale.h"
#include "host/control_store.h"
#include "host/files.h"
#include "host/stop_signal.h"
#include "support/temp_folder.h"
#include "tools/demo_site/sample_episodes.h"

namespace kestrin {
namespace {

// The options of the settings file at `settings`; folders are opened by `open`.
OptionsSetup SetupAt(const SettingsLocation& settings, std::function<bool(const Text&)> open = {}) {
  // Without `open`, the folder opener is left empty.
  OptionsSetup setup;
  setup.settings = settings;
  setup.openFolder = std::move(open);
  return setup;
}

// Reads the file's bytes whole, so tests can compare exact text.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct LoadRow {
  const char* what;
  const char* file;  // nullptr: none
  // The expected state of each of the four items after loading `file`.
  bool skip, retry, m4b, open;
};

// Only the literal value 1 turns an item on. A key under another section is ignored, an unknown
// key beside known ones does not spoil them, and one malformed line voids the whole file.
TEST(WindowOptionsTest, ReadsTheSettingsFile) {
  const LoadRow rows[] = {
      {"no file: every item off", nullptr, false, false, false, false},
      {"all on", "[options]\nskip_existing=1\nretry=1\nm4b=1\nopen_folder=1\n", true, true, true,
       true},
      {"only \"1\" turns an item on",
       "[options]\nskip_existing=yes\nretry=true\nm4b=on\nopen_folder=0\n", false, false, false,
       false},
      {"m4b alone", "[options]\nm4b=1\n", false, false, true, false},
      {"other section", "[other]\nskip_existing=1\nm4b=1\n", false, false, false, false},
      {"unknown key beside", "[options]\nfuture=1\nretry=1\n", false, true, false, false},
      {"malformed: nothing of it counts", "[options]\nm4b=1\n\x01\x02garbage\n", false, false,
       false, false},
  };
  for (const LoadRow& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder temp;
    if (row.file != nullptr) std::ofstream(temp.path() / "kestrin.ini", std::ios::binary) << row.file;
    WindowOptions options(SetupAt({temp.text(), "kestrin.ini"}, [](const Text&) { return true; }));
    EXPECT_EQ(options.Checked(OptionId::kSkipExisting), row.skip);
    EXPECT_EQ(options.Checked(OptionId::kRetry), row.retry);
    EXPECT_EQ(options.Checked(OptionId::kJoinBook), row.m4b);
    EXPECT_EQ(options.Checked(OptionId::kOpenFolder), row.open);
    // Reading writes nothing.
    if (row.file != nullptr) {
      EXPECT_EQ(Contents(temp.path() / "kestrin.ini"), row.file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(temp.path() / "kestrin.ini"));
    }
  }
}

// The first Activate turns skip_existing on and appends it after the existing keys, keeping the
// comment and unknown key. A new WindowOptions reads it back, and a second Activate turns it off
// by rewriting the same line to 0. The file is checked after the first instance leaves its scope.
TEST(WindowOptionsTest, ActivateWritesTheKeyAndTheNextStartReadsIt) {
  TempFolder temp;
  const Text folder = JoinPath(temp.text(), "kestrin");
  std::filesystem::create_directories(temp.path() / "kestrin");
  std::ofstream(temp.path() / "kestrin" / "kestrin.ini", std::ios::binary)
      << "; mine\n[options]\nfuture=2\n";
  {
    WindowOptions options(SetupAt({folder, "kestrin.ini"}));
    EXPECT_TRUE(options.Activate(OptionId::kSkipExisting));
    EXPECT_TRUE(options.Checked(OptionId::kSkipExisting));
  }
  EXPECT_EQ(Contents(temp.path() / "kestrin" / "kestrin.ini"),
            "; mine\n[options]\nfuture=2\nskip_existing=1\n");
  WindowOptions again(SetupAt({folder, "kestrin.ini"}));
  EXPECT_TRUE(again.Checked(OptionId::kSkipExisting));
  EXPECT_TRUE(again.Activate(OptionId::kSkipExisting));
  EXPECT_EQ(Contents(temp.path() / "kestrin" / "kestrin.ini"),
            "; mine\n[options]\nfuture=2\nskip_existing=0\n");
}

// With no settings file, ApplyTo leaves every field as a default-built BookDownloadOptions has it,
// and installs neither a closing note nor a book-end hook.
TEST(WindowOptionsTest, DefaultsLeaveTheRunAsDesigned) {
  TempFolder temp;
  WindowOptions options(SetupAt({temp.text(), "kestrin.ini"}));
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

// With skip_existing and retry on, the run skips existing episodes, continues parts, and uses 3
// retries and a refusal streak of 3.
TEST(WindowOptionsTest, CheckedItemsSetTheRun) {
  TempFolder temp;
  std::ofstream(temp.path() / "kestrin.ini", std::ios::binary)
      << "[options]\nskip_existing=1\nretry=1\n";
  WindowOptions options(SetupAt({temp.text(), "kestrin.ini"}));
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
  // The note counts only skipped episodes; failures add no line while the join item is off.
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

// 完成后合并为一本有声书 after a book: the .m4b as kestrin-cli --m4b makes
// it, or the reason there is none, as a line of the closing message.
TEST(WindowOptionsTest, JoinItemWritesTheBookFileOrSaysWhyNot) {
  struct Row {
    const char* what;
    BookOutcome outcome;
    std::vector<int> failed;
    bool sampleAudio;  // false: the episodes are no MP4 files
    bool stopped;      // the run is stopped before the join
    // An expected line ending in "..." is a prefix that must be followed by a reason.
    std::string line;  // "..." ends a prefix
    bool written;
  };
  const Row rows[] = {
      {"every episode there", BookOutcome::kComplete, {}, true, false,
       "已合并为 星河夜话.m4b", true},
      {"an episode failed: no file, and why", BookOutcome::kEpisodesFailed, {2}, true, false,
       "有 1 集未下载，未生成有声书文件", false},
      {"the join is refused: its reason", BookOutcome::kComplete, {}, false, false,
       "无法生成有声书文件：...", false},
      // A stop during the join ends it like one before it: nothing said, no file.
      {"stopped", BookOutcome::kComplete, {}, true, true, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder temp;
    const std::vector<std::string> samples = demo::SampleEpisodes();
    BookDownloadResult result;
    result.outcome = row.outcome;
    result.failedEpisodes = row.failed;
    result.episodeCount = 3;
    result.title = "星河夜话";
    result.address = "http://127.0.0.1:8975/book/975.html";
    result.bookFolder = temp.text();
    // A failed episode's file is not written, so the join finds it missing.
    for (int n = 1; n <= 3; ++n) {
      if (std::count(row.failed.begin(), row.failed.end(), n)) continue;
      std::ofstream(temp.path() / (std::to_string(n) + ".m4a"), std::ios::binary)
          << (row.sampleAudio ? samples[n - 1] : std::string("not an MP4 file"));
    }
    ControlStore store;
    InstallControlSurface(&store);
    // The label is set to a download message first, so the test can see the join replace it and
    // then restore it.
    store.WriteControl(Control::透明标签3, "下载成功  第3集");
    Text labelWhileJoining;
    std::int64_t lastWritten = -1, lastTotal = -1;
    StopSignal stop;
    if (row.stopped) stop.RequestStop();
    Text line;
    {
      // The scope makes `stop` the current signal only while JoinBookFile runs; a stop requested
      // before it behaves like one during the join.
      ScopedStopSignal scope(&stop);
      line = JoinBookFile(result, [&](std::int64_t written, std::int64_t total) {
        // Each progress call records the label shown and the last written/total pair.
        labelWhileJoining = store.ReadControl(Control::透明标签3);
        lastWritten = written;
        lastTotal = total;
      });
    }
    InstallControlSurface(nullptr);
    const std::string expected = row.line;
    // A row ending in "..." is checked as a prefix of the returned line, plus at least one more
    // character.
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(line.compare(0, expected.size() - 3, Text(expected.substr(0, expected.size() - 3))),
                0)
          << line;
      EXPECT_GT(line.size(), expected.size() - 3) << "the reason follows";
    } else {
      EXPECT_EQ(line, Text(expected));
    }
    const std::filesystem::path book = temp.path() / std::filesystem::path(u8"星河夜话.m4b");
    EXPECT_EQ(std::filesystem::exists(book), row.written);
    // No .part file may be left in any row, whether the book was written or not.
    EXPECT_FALSE(std::filesystem::exists(book.string() + ".part"));
    if (row.written) {
      EXPECT_EQ(labelWhileJoining, Text("正在合并为有声书…"));
      // The last progress call must have written == total, and the file's size must equal that
      // total.
      EXPECT_EQ(lastWritten, lastTotal) << "the bar ends full";
      EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(book)), lastTotal);
    }
    if (!row.stopped) {
      EXPECT_EQ(store.ReadControl(Control::透明标签3), Text("下载成功  第3集"))
          << "the label is given back for the message";
    }
  }
}

// With the item on, the closing note carries its line beside the skipped one.
TEST(WindowOptionsTest, JoinItemAddsItsLineToTheClosingNote) {
  TempFolder temp;
  std::ofstream(temp.path() / "kestrin.ini", std::ios::binary)
      << "[options]\nskip_existing=1\nm4b=1\n";
  WindowOptions options(SetupAt({temp.text(), "kestrin.ini"}));
  BookDownloadOptions run;
  options.ApplyTo(&run, nullptr);
  ASSERT_TRUE(run.closingNote);
  BookDownloadResult result;
  result.outcome = BookOutcome::kEpisodesFailed;
  result.episodeCount = 3;
  result.skippedEpisodes = {1};
  result.failedEpisodes = {2, 3};
  result.bookFolder = temp.text();
  // The lines are joined by a newline: the skipped line first, then the join item's line; 2 of 3
  // failed, so no book file.
  EXPECT_EQ(run.closingNote(result), Text("跳过已下载的 1 集\n有 2 集未下载，未生成有声书文件"));
}


// The list's rows: what each cell says of a book, as the dialog shows it.
TEST(FollowingRowsTest, EachCellSaysWhereTheBookStands) {
  TempFolder temp;
  // Episodes 1 and 3 whole on disk; 2 missing.
  const std::vector<std::string> samples = demo::SampleEpisodes();
  // Only episodes 1 and 3 exist, so a count of 3 shows as 2/3.
  for (int n : {1, 3}) std::ofstream(temp.path() / (std::to_string(n) + ".m4a"), std::ios::binary) << samples[n - 1];
  const std::int64_t when = 1796000000;
  struct Row {
    const char* what;
    FollowedBook book;
    Text title, episodes, error;
    bool checked;  // the last-check cell is a time, not 从未检查
  };
  auto book = [&](int count, std::int64_t lastCheck, std::int64_t lastSuccess, const char* error,
                  const char* title) {
    FollowedBook b;
    b.address = "http://127.0.0.1:8975/book/975.html";
    b.folder = temp.text();
    b.title = title;
    b.episodeCount = count;
    b.lastCheck = lastCheck;
    b.lastSuccess = lastSuccess;
    b.lastError = error;
    return b;
  };
  // The suffix follows the error only when the last success is nonzero; here it is one day, 86400
  // seconds, before `when`.
  const Text since = ConcatText("（上次成功 ", FollowingTime(when - 86400), "）");
  // A count of 0 shows "已下载 0 集" with no total. A last check of 0 shows 从未检查. An empty title falls
  // back to the address.
  const Row rows[] = {
      {"never checked, count unknown", book(0, 0, 0, "", "星河夜话"), "星河夜话", "已下载 0 集", "", false},
      {"up to date but for one", book(3, when, when, "", "星河夜话"), "星河夜话", "已下载 2/3 集", "", true},
      // A failing book stays listed: its error and when it last went well.
      {"failing since a good check", book(3, when, when - 86400, "无法读取书籍页面", "星河夜话"),
       "星河夜话", "已下载 2/3 集", ConcatText("无法读取书籍页面", since), true},
      {"failing from the start", book(3, when, 0, "无法读取书籍页面", "星河夜话"), "星河夜话",
       "已下载 2/3 集", "无法读取书籍页面", true},
      {"no title yet: its address", book(3, 0, 0, "", ""), "http://127.0.0.1:8975/book/975.html",
       "已下载 2/3 集", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<FollowingRow> shown = FollowingRows(FollowList{{row.book}});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].address, row.book.address);
    EXPECT_EQ(shown[0].folder, row.book.folder);
    EXPECT_EQ(shown[0].cells[0], row.title);
    EXPECT_EQ(shown[0].cells[1], row.episodes);
    EXPECT_EQ(shown[0].cells[2] == Text("从未检查"), !row.checked) << shown[0].cells[2];
    EXPECT_EQ(shown[0].cells[3], row.error);
  }
}

// The list dialog's rules, shared by both toolkits.
TEST(FollowingDialogRulesTest, TheSelectionFollowsItsBookAcrossARefill) {
  // Builds refill rows carrying only an address, which is all KeptSelection compares.
  auto rows = [](std::vector<const char*> addresses) {
    std::vector<FollowingRow> made;
    for (const char* address : addresses) {
      FollowingRow row;
      row.address = address;
      made.push_back(row);
    }
    return made;
  };
  struct Row {
    const char* note;
    std::vector<Text> shown;
    int selected;
    std::vector<const char*> now;
    int kept;
  };
  // The selection follows its address into the new rows, or becomes -1. For example, "c" at index
  // 2 among a,b,c is at index 1 among b,c. A selection past the shown rows is also -1.
  const Row table[] = {
      {"the same rows", {"a", "b", "c"}, 1, {"a", "b", "c"}, 1},
      {"a book above it unfollowed", {"a", "b", "c"}, 2, {"b", "c"}, 1},
      {"a book followed above it", {"b", "c"}, 0, {"a", "b", "c"}, 1},
      {"its own book unfollowed", {"a", "b"}, 1, {"a"}, -1},
      {"none selected", {"a", "b"}, -1, {"a", "b"}, -1},
      {"a stale selection past the rows", {"a"}, 3, {"a"}, -1},
  };
  for (const Row& row : table) {
    EXPECT_EQ(KeptSelection(row.shown, row.selected, rows(row.now)), row.kept) << row.note;
  }
}

TEST(FollowingDialogRulesTest, TheDialogSitsOverTheWindowsLowerPartWithinTheWorkArea) {
  // The label's top at 96 DPI sets how far below the client's top the dialog starts.
  const int labelTop = ScaledControlBox(Control::透明标签4, 96).top;
  struct Row {
    const char* note;
    ScreenBox client;
    ScreenBox work;
    int x, y;
  };
  // x centres the 640-wide dialog on the client, 1000 + 216 - 320 = 896, clamped to the work area:
  // 0 at the left, 3000 - 640 = 2360 at the right. y is the client top plus labelTop, raised to
  // 2000 - 300 = 1700 so the 300-high dialog fits, and never above the work area's top of 32.
  const Row table[] = {
      {"room all round",
       {1000, 100, 433, 330},
       {0, 0, 3000, 2000},
       1000 + 433 / 2 - 320,
       100 + labelTop},
      {"pushed right off the left edge", {0, 100, 433, 330}, {0, 0, 3000, 2000}, 0, 100 + labelTop},
      {"pulled left from the right edge",
       {2900, 100, 433, 330},
       {0, 0, 3000, 2000},
       3000 - 640,
       100 + labelTop},
      {"raised above the bottom",
       {1000, 1900, 433, 330},
       {0, 0, 3000, 2000},
       1000 + 433 / 2 - 320,
       2000 - 300},
      {"a work area that starts below a panel",
       {1000, -50, 433, 330},
       {0, 32, 3000, 2000},
       1000 + 433 / 2 - 320,
       std::max(32, -50 + labelTop)},
  };
  for (const Row& row : table) {
    const ScreenBox place = FollowingPlacement(row.client, 640, 300, row.work, 96);
    EXPECT_EQ(place.x, row.x) << row.note;
    EXPECT_EQ(place.y, row.y) << row.note;
    // The width passed in, 640, is kept unchanged.
    EXPECT_EQ(place.width, 640) << row.note;
  }
}

}  // namespace
}  // namespace kestrin
