// The daily check as systemd user units, in a unit folder of the test's own
// (ScheduleSetup::unitFolder), so no user manager is told anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "desktop/user_schedule.h"
#include "job/follow_schedule.h"
#include "tests/support/temp_folder.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A stand-in kestrin-cli: systemd-analyze verify wants ExecStart's program
// to exist and be executable.
fs::path MakeProgram(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path program = folder / "kestrin-cli";
  std::ofstream(program) << "#!/bin/sh\n";
  chmod(program.c_str(), 0755);
  return program;
}

struct Units {
  explicit Units(const fs::path& programFolder) {
    setup.program = MakeProgram(programFolder).string();
    setup.unitFolder = (temp.path() / "units").string();
  }
  fs::path Folder() const { return temp.path() / "units"; }
  fs::path Link() const { return Folder() / "timers.target.wants" / kScheduleTimerUnit; }
  bool Linked() const { return fs::is_symlink(Link()) && fs::exists(Link()); }
  // systemd's own judgement of the two files (0: no complaint).
  int Verify() const {
    const std::string command = "systemd-analyze verify '" + (Folder() / kScheduleTimerUnit).string() + "' '" +
                                (Folder() / kScheduleServiceUnit).string() + "' >'" +
                                (temp.path() / "verify.log").string() + "' 2>&1";
    return std::system(command.c_str());
  }
  std::string VerifyLog() const { return ReadAll(temp.path() / "verify.log"); }
  TempFolder temp;
  ScheduleSetup setup;
};

bool HaveSystemdAnalyze() { return std::system("command -v systemd-analyze >/dev/null 2>&1") == 0; }

TEST(UserScheduleSystemd, FollowingEnablesTheTimerAndTheLastUnfollowRemovesIt) {
  TempFolder programs;
  Units units(programs.path() / "bin");

  ScheduleStatus status = SyncUserSchedule(true, {8, 0}, units.setup);
  EXPECT_TRUE(status.present);
  EXPECT_EQ(status.time.hour, 8);
  EXPECT_EQ(status.time.minute, 0);
  // Not installed (the package's units name another program): the user's own.
  EXPECT_EQ(Utf8NamesIn(units.Folder()),
            (std::vector<std::string>{"kestrin-update.service", "kestrin-update.timer", "timers.target.wants"}));
  ASSERT_TRUE(units.Linked());
  EXPECT_EQ(fs::read_symlink(units.Link()), units.Folder() / kScheduleTimerUnit);
  const std::string timer = ReadAll(units.Folder() / kScheduleTimerUnit);
  for (const char* line : {"\nOnCalendar=*-*-* 08:00:00\n", "\nPersistent=true\n", "\nRandomizedDelaySec=15min\n",
                           "\n[Install]\nWantedBy=timers.target\n"}) {
    EXPECT_NE(timer.find(line), std::string::npos) << line << " in\n" << timer;
  }
  const std::string service = ReadAll(units.Folder() / kScheduleServiceUnit);
  EXPECT_NE(service.find("\nType=oneshot\n"), std::string::npos) << service;
  EXPECT_NE(service.find("\nExecStart=" + units.setup.program + " --update --notify\n"), std::string::npos)
      << service;

  // Already so: asked again, nothing moves.
  const auto written = fs::last_write_time(units.Folder() / kScheduleTimerUnit);
  EXPECT_TRUE(SyncUserSchedule(true, {8, 0}, units.setup).present);
  EXPECT_EQ(fs::last_write_time(units.Folder() / kScheduleTimerUnit), written);

  status = SyncUserSchedule(false, {8, 0}, units.setup);
  EXPECT_FALSE(status.present);
  EXPECT_FALSE(fs::is_symlink(units.Link()));
  EXPECT_EQ(Utf8NamesIn(units.Folder()), (std::vector<std::string>{"timers.target.wants"}));
  EXPECT_FALSE(ReadUserSchedule(units.setup).present);
}

TEST(UserScheduleSystemd, TheHourChangedRewritesTheTimer) {
  TempFolder programs;
  Units units(programs.path() / "bin");
  ASSERT_TRUE(SyncUserSchedule(true, {8, 0}, units.setup).present);
  const ScheduleStatus status = SyncUserSchedule(true, {21, 5}, units.setup);
  EXPECT_TRUE(status.present);
  EXPECT_EQ(status.time.hour, 21);
  EXPECT_EQ(status.time.minute, 5);
  EXPECT_NE(ReadAll(units.Folder() / kScheduleTimerUnit).find("\nOnCalendar=*-*-* 21:05:00\n"), std::string::npos);
  EXPECT_TRUE(units.Linked());
  const ScheduleStatus read = ReadUserSchedule(units.setup);
  EXPECT_EQ(read.time.hour * 60 + read.time.minute, 21 * 60 + 5);

  // An hour systemd would refuse is never written.
  const ScheduleStatus refused = SyncUserSchedule(true, {24, 0}, units.setup);
  EXPECT_FALSE(refused.available);
  EXPECT_FALSE(refused.why.empty());
  EXPECT_NE(ReadAll(units.Folder() / kScheduleTimerUnit).find("21:05:00"), std::string::npos);
}

// A timer disabled or deleted by hand is back at the next sync (the window's
// start, a follow): the schedule follows the list, not the other way round.
TEST(UserScheduleSystemd, TheNextSyncRepairsWhatWasRemovedByHand) {
  TempFolder programs;
  Units units(programs.path() / "bin");
  ASSERT_TRUE(SyncUserSchedule(true, {7, 30}, units.setup).present);

  fs::remove(units.Link());  // systemctl --user disable
  EXPECT_FALSE(ReadUserSchedule(units.setup).present);
  EXPECT_TRUE(SyncUserSchedule(true, {7, 30}, units.setup).present);
  EXPECT_TRUE(units.Linked());

  fs::remove(units.Folder() / kScheduleTimerUnit);  // the unit itself deleted: the link dangles
  EXPECT_FALSE(ReadUserSchedule(units.setup).present);
  EXPECT_TRUE(SyncUserSchedule(true, {7, 30}, units.setup).present);
  EXPECT_TRUE(units.Linked());

  fs::remove(units.Folder() / kScheduleServiceUnit);
  SyncUserSchedule(true, {7, 30}, units.setup);
  EXPECT_TRUE(fs::exists(units.Folder() / kScheduleServiceUnit));
}

// The schedule follows the list and the hour in the settings file: the
// first follow links the timer, a new hour rewrites it, the last unfollow
// removes it.
TEST(UserScheduleSystemd, RepairScheduleFollowsTheListAndTheHour) {
  TempFolder programs;
  Units units(programs.path() / "bin");
  const SettingsLocation settings{(units.temp.path() / "config").string(), "kestrin.ini"};
  const SettingsLocation following{settings.folder, kFollowingFileName};
  EXPECT_FALSE(RepairSchedule(settings, units.setup).present);
  EXPECT_FALSE(fs::exists(units.Link()));

  Text problem;
  FollowedBook book;
  book.address = "http://127.0.0.1:8975/book/1.html";
  book.folder = (programs.path() / "book").string();
  ASSERT_TRUE(FollowBook(following, book, &problem)) << problem;
  ScheduleStatus status = RepairSchedule(settings, units.setup);
  EXPECT_TRUE(status.present);
  EXPECT_EQ(ScheduleTimeText(status.time), "08:00");

  ASSERT_TRUE(SaveScheduleTime(settings, {6, 45}));
  status = RepairSchedule(settings, units.setup);
  EXPECT_EQ(ScheduleTimeText(status.time), "06:45");
  EXPECT_NE(ReadAll(units.Folder() / kScheduleTimerUnit).find("\nOnCalendar=*-*-* 06:45:00\n"), std::string::npos);

  ASSERT_TRUE(UnfollowBook(following, book.address, &problem)) << problem;
  EXPECT_FALSE(RepairSchedule(settings, units.setup).present);
  EXPECT_FALSE(fs::is_symlink(units.Link()));
}

// systemd's own reading of what we write, the program's folder plain and
// awkward (a space and a "%", which ExecStart must quote and escape, else
// verify finds no such program).
TEST(UserScheduleSystemd, SystemdAcceptsTheUnits) {
  if (!HaveSystemdAnalyze()) GTEST_SKIP() << "systemd-analyze is not installed";
  TempFolder programs;
  struct Row {
    const char* folder;
    ScheduleTime time;
  } rows[] = {{"bin", {8, 0}}, {"my books 100%", {23, 59}}, {"$HOME", {0, 0}}};
  for (const Row& row : rows) {
    Units units(programs.path() / row.folder);
    ASSERT_TRUE(SyncUserSchedule(true, row.time, units.setup).present) << row.folder;
    EXPECT_EQ(units.Verify(), 0) << row.folder << "\n" << units.VerifyLog();
  }
}

// Installed: the package's units say the same (its program, 08:00), so the
// user's folder holds only the link to them; another hour is a timer of the
// user's own, which wins over the package's, and goes again with 08:00.
TEST(UserScheduleSystemd, ThePackagesUnitsAreLinkedAndOverriddenOnlyForAnotherHour) {
  TempFolder programs;
  Units units(programs.path() / "bin");
  // The package's copies: the same text, as the package's install writes it.
  Units packaging(programs.path() / "bin");
  ASSERT_TRUE(SyncUserSchedule(true, {8, 0}, packaging.setup).present);
  const fs::path packaged = units.temp.path() / "usr-lib-systemd-user";
  fs::create_directories(packaged);
  for (const char* unit : {kScheduleTimerUnit, kScheduleServiceUnit}) fs::copy(packaging.Folder() / unit, packaged / unit);
  units.setup.packagedUnitFolder = packaged.string();

  ScheduleStatus status = SyncUserSchedule(true, {8, 0}, units.setup);
  EXPECT_TRUE(status.present);
  EXPECT_EQ(Utf8NamesIn(units.Folder()), (std::vector<std::string>{"timers.target.wants"}));
  EXPECT_EQ(fs::read_symlink(units.Link()), packaged / kScheduleTimerUnit);

  status = SyncUserSchedule(true, {21, 0}, units.setup);
  EXPECT_EQ(status.time.hour, 21);
  EXPECT_EQ(Utf8NamesIn(units.Folder()), (std::vector<std::string>{"kestrin-update.timer", "timers.target.wants"}));
  EXPECT_EQ(fs::read_symlink(units.Link()), units.Folder() / kScheduleTimerUnit);

  status = SyncUserSchedule(true, {8, 0}, units.setup);
  EXPECT_EQ(status.time.hour, 8);
  EXPECT_EQ(Utf8NamesIn(units.Folder()), (std::vector<std::string>{"timers.target.wants"}));
  EXPECT_EQ(fs::read_symlink(units.Link()), packaged / kScheduleTimerUnit);

  EXPECT_FALSE(SyncUserSchedule(false, {8, 0}, units.setup).present);
  EXPECT_FALSE(fs::is_symlink(units.Link()));
  EXPECT_EQ(Utf8NamesIn(packaged), (std::vector<std::string>{"kestrin-update.service", "kestrin-update.timer"}));
}

// A program systemd could not run: nothing is written, and the status says
// why in one line.
TEST(UserScheduleSystemd, AProgramSystemdCannotRunIsRefused) {
  TempFolder programs;
  struct Row {
    std::string folder;
    bool make;  // the program is there
  } rows[] = {{"nowhere", false}, {"a \"quoted\" name", true}, {"back\\slash", true}, {"it's", true}};
  for (const Row& row : rows) {
    Units units(programs.path() / "bin");
    units.setup.program = (row.make ? MakeProgram(programs.path() / row.folder)
                                    : programs.path() / row.folder / "kestrin-cli").string();
    const ScheduleStatus status = SyncUserSchedule(true, {8, 0}, units.setup);
    EXPECT_FALSE(status.available) << row.folder;
    EXPECT_NE(status.why.find(row.folder), std::string::npos) << status.why;
    EXPECT_FALSE(status.present) << row.folder;
    EXPECT_FALSE(fs::exists(units.Folder() / kScheduleServiceUnit)) << row.folder;
  }
}

TEST(UserScheduleSystemd, WithoutAUserManagerTheScheduleIsNotAvailable) {
  TempFolder runtime;  // no systemd/private in it
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const ScheduleStatus status = ReadUserSchedule({});
  if (saved.empty()) {
    unsetenv("XDG_RUNTIME_DIR");
  } else {
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  }
  EXPECT_FALSE(status.available);
  EXPECT_FALSE(status.why.empty());
  EXPECT_EQ(status.why.find('\n'), std::string::npos);
}

// ---- The phone feed's socket and service ----

fs::path FeedLink(const Units& units) {
  return units.Folder() / "sockets.target.wants" / kFeedSocketUnit;
}

int VerifyFeed(const Units& units) {
  const std::string command = "systemd-analyze verify '" +
                              (units.Folder() / kFeedSocketUnit).string() + "' '" +
                              (units.Folder() / kFeedServiceUnit).string() + "' >'" +
                              (units.temp.path() / "verify.log").string() + "' 2>&1";
  return std::system(command.c_str());
}

TEST(UserScheduleSystemd, TheFeedsSocketListensWhereTheSettingSaysAndSystemdAcceptsIt) {
  TempFolder programs;
  const struct {
    const char* folder;
    std::string listen;
    // As the unit says it: a scope after the port, as systemd reads it, and
    // its % doubled.
    const char* listenStream;
  } rows[] = {
      {"bin", "192.168.1.20:9075", "192.168.1.20:9075"},
      {"bin", "127.0.0.1:9075", "127.0.0.1:9075"},
      {"bin", "[fd00::5]:8080", "[fd00::5]:8080"},
      {"my books 100%", "[fe80::1%lo]:9075", "[fe80::1]:9075%%lo"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.listen);
    Units units(programs.path() / row.folder);
    const FeedScheduleStatus status = RepairFeedSchedule(row.listen, units.setup);
    EXPECT_TRUE(status.present);
    EXPECT_EQ(status.listen, row.listen) << "read back from the unit";
    const std::string socket = ReadAll(units.Folder() / kFeedSocketUnit);
    for (const std::string& line : {"\nListenStream=" + std::string(row.listenStream) + "\n",
                                   std::string("\nFreeBind=yes\n"),
                                   std::string("\n[Install]\nWantedBy=sockets.target\n")}) {
      EXPECT_NE(socket.find(line), std::string::npos) << line << " in\n" << socket;
    }
    const std::string service = ReadAll(units.Folder() / kFeedServiceUnit);
    std::string exec = units.setup.program;
    for (std::size_t at = exec.find('%'); at != std::string::npos; at = exec.find('%', at + 2)) {
      exec.insert(at, "%");
    }
    if (exec.find(' ') != std::string::npos) exec = "\"" + exec + "\"";
    EXPECT_NE(service.find("\nExecStart=" + exec + " --serve\n"), std::string::npos) << service;
    ASSERT_TRUE(fs::is_symlink(FeedLink(units)));
    EXPECT_EQ(fs::read_symlink(FeedLink(units)), units.Folder() / kFeedSocketUnit);
    if (HaveSystemdAnalyze()) {
      EXPECT_EQ(VerifyFeed(units), 0) << units.VerifyLog();
    }
    // The daily check's units are not the feed's business.
    EXPECT_FALSE(fs::exists(units.Folder() / kScheduleTimerUnit));
  }
}

TEST(UserScheduleSystemd, TheFeedsUnitsAreRepairedMovedAndRemoved) {
  TempFolder programs;
  Units units(programs.path() / "bin");
  const fs::path socket = units.Folder() / kFeedSocketUnit;
  const struct {
    const char* what;
    std::function<void()> before;
    const char* listen;  // nullptr: RemoveFeedSchedule
    bool present;
  } rows[] = {
      {"turned on", [] {}, "192.168.1.20:9075", true},
      {"the link removed by hand", [&] { fs::remove(FeedLink(units)); }, "192.168.1.20:9075", true},
      {"the socket removed by hand", [&] { fs::remove(socket); }, "192.168.1.20:9075", true},
      {"the socket changed by hand", [&] { std::ofstream(socket) << "[Socket]\nListenStream=0.0.0.0:80\n"; },
       "192.168.1.20:9075", true},
      {"another address", [] {}, "10.0.0.7:9075", true},
      {"turned off", [] {}, nullptr, false},
      {"off again", [] {}, nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.before();
    const FeedScheduleStatus status = row.listen != nullptr
                                          ? RepairFeedSchedule(row.listen, units.setup)
                                          : RemoveFeedSchedule(units.setup);
    EXPECT_EQ(status.present, row.present);
    EXPECT_EQ(ReadFeedSchedule(units.setup).present, row.present);
    if (row.listen != nullptr) {
      EXPECT_EQ(status.listen, row.listen);
      EXPECT_NE(ReadAll(socket).find(std::string("\nListenStream=") + row.listen + "\n"),
                std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(socket));
      EXPECT_FALSE(fs::exists(units.Folder() / kFeedServiceUnit));
      EXPECT_FALSE(fs::is_symlink(FeedLink(units)));
    }
  }
  // An address that would write another line of the unit is refused.
  EXPECT_FALSE(RepairFeedSchedule("10.0.0.7:9075\nExecStartPre=/bin/false", units.setup).present);
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
}  // namespace kestrin
