// The hour of the daily check and what a check tells the listener.
#include "job/follow_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "host/files.h"
#include "host/ini_file.h"
#include "tests/support/temp_folder.h"

namespace kestrin {
namespace {

// Local time is UTC for these cases, whatever the machine's zone.
class InUtc {
 public:
  // Reads TZ before changing it, so the destructor can put back the exact value; a variable that
  // is set, even to empty text, counts as present.
  InUtc() {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    Set("UTC0");
  }
  // Puts back the saved zone, or removes TZ when there was none, so tests that run later see the
  // zone the process started with.
  ~InUtc() { had_ ? Set(old_.c_str()) : Unset(); }

 private:
  // Setting TZ alone is not enough: tzset makes the C library read it again, or local-time
  // conversions could keep the zone read earlier.
  static void Set(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone);
    _tzset();
#else
    setenv("TZ", zone, 1);
    tzset();
#endif
  }
  static void Unset() {
#ifdef _WIN32
    // On Windows an empty value given to _putenv_s removes the variable, the counterpart of
    // unsetenv below.
    _putenv_s("TZ", "");
    _tzset();
#else
    unsetenv("TZ");
    tzset();
#endif
  }
  // Meaningful only when had_ is true.
  std::string old_;
  bool had_ = false;
};

// 2026-12-13 00:00:00 UTC.
constexpr std::int64_t kDay = 24 * 3600;
// 1797120000 is 20800 × 86400, a whole number of days, so it is a midnight in UTC and every time
// in the tables is this plus whole hours or days.
constexpr std::int64_t kDec13 = 1797120000;

// Only a two-digit hour 00–23, a colon and a two-digit minute 00–59 with nothing around them pass;
// one-digit hours, 24, 60, spaces, no colon, another separator, a sign and empty text are refused.
TEST(FollowSchedule, TheHourIsParsedStrictly) {
  struct Row {
    const char* text;
    bool ok;
    int hour, minute;
  } rows[] = {
      {"08:00", true, 8, 0},   {"00:00", true, 0, 0},   {"23:59", true, 23, 59},
      {"8:00", false, 0, 0},   {"24:00", false, 0, 0},  {"12:60", false, 0, 0},
      {" 08:00", false, 0, 0}, {"08:00 ", false, 0, 0}, {"0800", false, 0, 0},
      {"08.00", false, 0, 0},  {"", false, 0, 0},       {"+8:00", false, 0, 0},
  };
  for (const Row& row : rows) {
    // The -1 values show whether a refused text wrote into the output.
    ScheduleTime time{-1, -1};
    EXPECT_EQ(ParseScheduleTime(row.text, &time), row.ok) << '"' << row.text << '"';
    if (row.ok) {
      EXPECT_EQ(time.hour, row.hour) << row.text;
      EXPECT_EQ(time.minute, row.minute) << row.text;
      // Formatting the parsed time gives the text back, which holds for each accepted row because
      // each is zero-padded.
      EXPECT_EQ(ScheduleTimeText(time), row.text);
    } else {
      EXPECT_EQ(time.hour, -1) << "touched by " << row.text;
    }
  }
}

TEST(FollowSchedule, TheHourIsKeptInTheSettingsFileBesideTheOtherOptions) {
  TempFolder temp;
  const SettingsLocation settings{temp.text(), "kestrin.ini"};
  // Not the default, so a load without a file must visibly write 08:00 over it.
  ScheduleTime time{1, 1};
  Text problem;
  EXPECT_TRUE(LoadScheduleTime(settings, &time, &problem));  // no file: the default
  EXPECT_EQ(ScheduleTimeText(time), "08:00");

  // An unrelated key written first, so the save below must keep the rest of the file.
  ASSERT_TRUE(SetIniValue(settings.folder, settings.name, "options", "retry", "1"));
  ASSERT_TRUE(SaveScheduleTime(settings, {21, 30}));
  EXPECT_TRUE(LoadScheduleTime(settings, &time, &problem));
  EXPECT_EQ(ScheduleTimeText(time), "21:30");
  // Read from the raw file rather than through the schedule calls, to see that the other section
  // survived the save.
  const IniLoad load = LoadIniFile(JoinPath(settings.folder, settings.name));
  EXPECT_EQ(load.file.Get("options", "retry"), std::optional<std::string>("1"));

  // A value that is no HH:MM is said, and the default used.
  ASSERT_TRUE(SetIniValue(settings.folder, settings.name, kFollowSection, kFollowTimeKey, "25:00"));
  // A value out of range makes the load fail yet still leaves the default in the output, and the
  // problem text quotes that value.
  EXPECT_FALSE(LoadScheduleTime(settings, &time, &problem));
  EXPECT_EQ(ScheduleTimeText(time), "08:00");
  EXPECT_NE(problem.find("25:00"), std::string::npos) << problem;
}

// The next check is strictly later than now: at 08:00 with the hour 08:00 it is the next day. Now
// at 23:30 with the hour 00:15 gives kDec13 + kDay + 900, fifteen minutes past the next midnight.
TEST(FollowSchedule, TheNextCheckIsTheNextTimeTheHourComes) {
  InUtc utc;
  struct Row {
    std::int64_t now;
    ScheduleTime time;
    std::int64_t next;
  } rows[] = {
      {kDec13 + 7 * 3600, {8, 0}, kDec13 + 8 * 3600},            // later today
      {kDec13 + 8 * 3600, {8, 0}, kDec13 + kDay + 8 * 3600},     // due now: the next one is tomorrow
      {kDec13 + 8 * 3600 + 1, {8, 0}, kDec13 + kDay + 8 * 3600},
      {kDec13 + 23 * 3600 + 1800, {0, 15}, kDec13 + kDay + 900},  // past midnight
      {kDec13 + 18 * kDay + 12 * 3600, {6, 30}, kDec13 + 19 * kDay + 6 * 3600 + 1800},  // Dec 31 to Jan 1
  };
  for (const Row& row : rows) {
    // A failing row is shown as local time, read in UTC because of InUtc.
    EXPECT_EQ(NextScheduledCheck(row.time, row.now), row.next) << LocalTimeText(row.now);
  }
  // Month and day carry no leading zero (a later test shows a day of 9), while hour and minute
  // take two digits each.
  EXPECT_EQ(LocalTimeText(kDec13 + 8 * 3600 + 5 * 60), "12月13日 08:05");
}

TEST(FollowSchedule, TheScheduleLineSaysTheNextCheckOrWhyThereIsNone) {
  InUtc utc;
  // At 09:00 the day's 08:30 has passed, so each line names the next day's 08:30.
  const std::int64_t now = kDec13 + 9 * 3600;
  ScheduleStatus unavailable;
  unavailable.why = "没有运行中的 systemd 用户管理器";
  ScheduleStatus present;
  // Chained assignment: both flags become true.
  present.available = present.present = true;
  present.time = {8, 30};
  // A delay above zero adds the phrase with its minutes; the onTime row shows that zero leaves it
  // out.
  present.delayMinutes = 15;
  ScheduleStatus onTime = present;  // a task that starts at the hour
  onTime.delayMinutes = 0;
  ScheduleStatus missing;
  missing.available = true;
  struct Row {
    // A reference is enough: every status is declared before the rows and outlives them.
    const ScheduleStatus& status;
    int followed;
    Text line;
  } rows[] = {
      {present, 2, "下次自动检查：12月14日 08:30（每天 08:30，随后 15 分钟内）"},
      {onTime, 2, "下次自动检查：12月14日 08:30（每天 08:30）"},
      {unavailable, 1, "自动检查不可用：没有运行中的 systemd 用户管理器；请手动检查"},
      {missing, 1, "自动检查未设置；打开 Kestrin 窗口即可恢复"},
      {present, 0, ""},  // nothing followed: nothing to say
  };
  // A followed count of zero gives an empty line even when the schedule is present.
  for (const Row& row : rows) EXPECT_EQ(ScheduleLine(row.status, row.followed, now), row.line);
}

// Only new episodes or a failure of about three days produce a notice; nothing new, busy and
// stopped never do.
TEST(FollowSchedule, ANoticeForNewEpisodesAndOneForAFailureOfThreeDays) {
  InUtc utc;
  // Now is 08:00, so a failingFor of 3 × kDay − 600 puts failingSince three days earlier at 08:10,
  // the time the body then shows.
  const std::int64_t now = kDec13 + 8 * 3600;
  struct Row {
    const char* what;
    FollowOutcome outcome;
    std::vector<int> fetched;
    std::int64_t failingFor;  // 0: not failing
    bool noticed;
    bool send;
    Text body;
  } rows[] = {
      {"new", FollowOutcome::kNew, {501, 502, 503}, 0, false, true, "三体：新增 3 集（第 501–503 集）"},
      {"nothing new", FollowOutcome::kNothingNew, {}, 0, false, false, ""},
      {"busy: not a failure", FollowOutcome::kBusy, {}, 0, false, false, ""},
      {"stopped", FollowOutcome::kStopped, {}, 0, false, false, ""},
      {"failing a day", FollowOutcome::kFailed, {}, kDay, false, false, ""},
      {"failing not quite 3 days", FollowOutcome::kFailed, {}, 3 * kDay - 2 * 3600, false, false, ""},
      // The timer's random delay made the third day's check a little early.
      {"3 days less a few minutes", FollowOutcome::kFailed, {}, 3 * kDay - 600, false, true,
       "三体：自 12月10日 08:10 起检查一直失败（无法读取书籍页面）"},
      {"4 days, folder gone", FollowOutcome::kFolderMissing, {}, 4 * kDay, false, true,
       "三体：自 12月9日 08:00 起检查一直失败（无法读取书籍页面）"},
      {"already told", FollowOutcome::kFailed, {}, 5 * kDay, true, false, ""},
  };
  for (const Row& row : rows) {
    FollowedBook book;
    book.title = "三体";
    // A failingSince of zero marks a book that is not failing.
    book.failingSince = row.failingFor > 0 ? now - row.failingFor : 0;
    book.failureNoticed = row.noticed;
    if (row.failingFor > 0) book.lastError = "无法读取书籍页面";
    FollowCheck check;
    check.outcome = row.outcome;
    check.fetched = row.fetched;
    // Only a kNew check carries a line, and the expected body equals it, so that notice repeats
    // the check's own line.
    if (row.outcome == FollowOutcome::kNew) check.line = "三体：新增 3 集（第 501–503 集）";
    // The rows put the threshold between three days less two hours, which sends nothing, and three
    // days less ten minutes, which sends; kFolderMissing counts as a failure, and a book already
    // marked as told gets no second notice.
    const FollowNotice notice = DecideFollowNotice(book, check, now);
    EXPECT_EQ(notice.send, row.send) << row.what;
    EXPECT_EQ(notice.body, row.body) << row.what;
    // marksFailure is set exactly when a failure notice goes out; a notice of new episodes never
    // sets it.
    EXPECT_EQ(notice.marksFailure, row.send && row.outcome != FollowOutcome::kNew) << row.what;
  }
}

// The failure notice is said once a failing run: the mark is kept in the
// list, and only when the notice went out.
TEST(FollowSchedule, AFailureNoticeThatWentOutIsRecordedInTheList) {
  TempFolder temp;
  const SettingsLocation following{temp.text(), kFollowingFileName};
  const std::int64_t now = kDec13;
  FollowedBook book;
  book.address = "http://127.0.0.1:8975/book/1.html";
  book.folder = JoinPath(temp.text(), "book");
  book.title = "三体";
  // Four days of failure, past the threshold, so the first notice qualifies.
  book.failingSince = now - 4 * kDay;
  book.lastError = "无法读取书籍页面";
  Text problem;
  ASSERT_TRUE(FollowBook(following, book, &problem)) << problem;
  // FollowBook keeps a new book's check fields as given.
  FollowCheck check;
  check.outcome = FollowOutcome::kFailed;
  std::vector<Notice> sent;
  bool serverThere = false;
  // Keeps a notice and reports success only while serverThere is true, so a false return can show
  // that nothing is recorded.
  auto send = [&](const Notice& notice) {
    if (serverThere) sent.push_back(notice);
    return serverThere;
  };
  // Reads the list from disk at each call, so each NotifyFollowCheck gets the book with the mark
  // as last saved; an empty list gives a default book.
  auto stored = [&] {
    FollowList list;
    Text ignored;
    LoadFollowList(following, &list, &ignored);
    return list.books.empty() ? FollowedBook{} : list.books.front();
  };
  // A failed send returns false and leaves the list unmarked.
  EXPECT_FALSE(NotifyFollowCheck(following, stored(), check, now, send));  // no server
  EXPECT_FALSE(stored().failureNoticed);
  serverThere = true;
  EXPECT_TRUE(NotifyFollowCheck(following, stored(), check, now, send));
  EXPECT_TRUE(stored().failureNoticed);
  // A day later the stored book is already marked, so nothing more is sent and sent keeps its one
  // notice.
  EXPECT_FALSE(NotifyFollowCheck(following, stored(), check, now + kDay, send));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].title, kNoticeTitle);
  EXPECT_EQ(sent[0].folder, book.folder);
}

// A follow made while a check records its failure notice is kept: both
// change the list under its lock, here from two threads at once.
TEST(FollowSchedule, AFollowMadeWhileANoticeIsRecordedIsKept) {
  TempFolder temp;
  const SettingsLocation following{temp.text(), kFollowingFileName};
  const std::int64_t now = kDec13;
  FollowedBook failing;
  failing.address = "http://127.0.0.1:8975/book/1.html";
  failing.folder = JoinPath(temp.text(), "book");
  failing.failingSince = now - 4 * kDay;
  failing.lastError = "无法读取书籍页面";
  Text problem;
  ASSERT_TRUE(FollowBook(following, failing, &problem)) << problem;
  FollowCheck check;
  check.outcome = FollowOutcome::kFailed;

  // Atomic because the notice thread reads it while this thread sets it; marks is written only by
  // that thread and read here after join.
  std::atomic<bool> followsDone{false};
  int marks = 0;
  std::thread notices([&] {
    // The book as the check left it (not yet marked): each call marks it anew.
    while (!followsDone || marks == 0) {
      // failing never carries the mark, so each call sends again and writes the mark again, each
      // time changing the list while the follows below do.
      if (NotifyFollowCheck(following, failing, check, now, [](const Notice&) { return true; }))
        ++marks;
    }
  });
  // Each FollowBook changes the list while the other thread may be recording its mark.
  constexpr int kFollows = 30;
  for (int i = 0; i < kFollows; ++i) {
    FollowedBook book;
    book.address = ConcatText("http://127.0.0.1:8975/book/", ToText(100 + i), ".html");
    book.folder = JoinPath(temp.text(), ToText(100 + i));
    EXPECT_TRUE(FollowBook(following, book, &problem)) << problem;
  }
  followsDone = true;
  notices.join();
  EXPECT_GT(marks, 0);

  FollowList list;
  ASSERT_TRUE(LoadFollowList(following, &list, &problem));
  // kFollows + 1 is every new book and the failing one; a write made from an old copy of the list
  // would drop some of them.
  EXPECT_EQ(list.books.size(), static_cast<std::size_t>(kFollows + 1));
  for (int i = 0; i < kFollows; ++i) {
    const Text address = ConcatText("http://127.0.0.1:8975/book/", ToText(100 + i), ".html");
    EXPECT_NE(FindFollowed(&list, address), nullptr) << address;
  }
  ASSERT_NE(FindFollowed(&list, failing.address), nullptr);
  // The mark survived the follows, so neither kind of change undid the other.
  EXPECT_TRUE(FindFollowed(&list, failing.address)->failureNoticed);
}

}  // namespace
}  // namespace kestrin
