// kestrin-cli as a user runs it, against the demo site in this process; on
// Windows (under wine) too, with Ctrl-C as the console's control event.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "host/files.h"
#include "host/run_directory.h"
#include "tests/support/child_process.h"
#ifndef _WIN32
#include "desktop/user_schedule.h"
#include "job/follow_check.h"
#include "job/followed_books.h"
#include "tests/support/fake_logind.h"
#include "tests/support/fake_notifications.h"
#endif
#include "tests/support/ffprobe.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_folder.h"
#include "text/utf8_bytes.h"
#include "tools/demo_site/demo_book.h"
#include "tools/demo_site/sample_episodes.h"

namespace kestrin {
namespace {

using demo::EpisodeFault;
using testsupport::ChildProcess;
using testsupport::StopKind;

struct CliRun {
  int status = -1;  // the exit status; 128 + n after signal n
  std::string out;
  std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a program printed, with Windows' text-mode line ends read as "\n".
std::string ReadPrinted(const std::filesystem::path& path) {
  std::string text = ReadFile(path);
#ifdef _WIN32
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
#else
  return text;
#endif
}

class CliTest : public ::testing::Test {
 protected:
  void StartSite(demo::BookSettings settings = {}) {
    site_ = std::make_unique<demo::DemoSite>(std::move(settings));
    ASSERT_TRUE(site_->Started());
  }

  // Runs kestrin-cli with the test hooks pointing at the demo site;
  // `whileRunning` gets the running process.
  CliRun Run(const std::vector<std::string>& args,
             const std::function<void(ChildProcess&)>& whileRunning = {}) {
    // The test build of the program: only it reads the test variables.
#ifdef _WIN32
    // Beside this test; under wine an absolute Linux path is not absolute.
    std::string program = JoinPath(RunDirectory(), "kestrin-cli-testing.exe");
#else
    std::string program = KESTRIN_CLI_PROGRAM;
#endif
    std::vector<std::string> env;
    if (site_) env.push_back("KESTRIN_TEST_EPISODE_PREFIX=" + site_->EpisodePrefix());
    env.push_back("KESTRIN_TEST_FIXED_DELAY_MS=0");
    env.push_back("KESTRIN_TEST_RETRY_DELAY_MS=10");
    // The followed books' list: the test's own.
    env.push_back("KESTRIN_TEST_SETTINGS_FOLDER=" + SettingsFolder().string());
    // The daily check's units too (Linux): never the user's own.
    env.push_back("KESTRIN_TEST_UNIT_FOLDER=" + UnitFolder().string());
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());

    // Files of their own: a test may run two at once.
    const std::string stem = "run" + std::to_string(runs_++);
    std::filesystem::path outPath = temp_.path() / (stem + ".out");
    std::filesystem::path errPath = temp_.path() / (stem + ".err");
    CliRun run;
    ChildProcess child;
    if (!child.Start(program, args, env, outPath.string(), errPath.string())) {
      ADD_FAILURE() << "cannot start " << program;
      return run;
    }
    if (whileRunning) whileRunning(child);
    run.status = child.Wait();
    run.out = ReadPrinted(outPath);
    run.err = ReadPrinted(errPath);
    return run;
  }

  std::filesystem::path SettingsFolder() const { return temp_.path() / "settings"; }
  std::filesystem::path UnitFolder() const { return temp_.path() / "units"; }

  // Two levels that do not exist yet: --output makes them.
  std::filesystem::path Output() const { return temp_.path() / "out" / "books"; }
  std::filesystem::path BookFolder() const {
    return Output() / std::filesystem::u8path(site_->Settings().titleUtf8);
  }
  std::string Expected(int episode) const {
    std::string bytes(static_cast<std::size_t>(site_->AudioSize(episode)), '\0');
    loopback::FillPattern(demo::AudioOffset(episode), bytes.data(), bytes.size());
    return bytes;
  }

  // Seconds between the first two requests for the path, as the site received them.
  double SecondsBetweenFirstTwo(const std::string& path) {
    std::vector<std::chrono::steady_clock::time_point> at;
    for (const auto& request : site_->Server().Requests()) {
      if (request.Path() == path) at.push_back(request.received);
    }
    if (at.size() < 2) return -1;
    return std::chrono::duration<double>(at[1] - at[0]).count();
  }

  TempFolder temp_;
  std::unique_ptr<demo::DemoSite> site_;
  std::atomic<int> runs_{0};
  std::vector<std::string> extraEnv_;  // more test variables for the next runs
};

// What FFmpeg's prober, the independent judge, makes of a book file: its
// chapters and format as JSON; empty where it is not installed (and under
// wine, which cannot run it).
std::string Probe(const std::filesystem::path& file, const std::filesystem::path& scratch) {
#ifdef _WIN32
  (void)file, (void)scratch;
  return "";
#else
  const char* ffprobe = "/usr/bin/ffprobe";
  if (!std::filesystem::exists(ffprobe)) return "";
  testsupport::ChildProcess child;
  const std::filesystem::path out = scratch / "probe.out", err = scratch / "probe.err";
  if (!child.Start(ffprobe,
                   {"-v", "error", "-show_chapters", "-show_format", "-of", "json", file.string()},
                   {}, out.string(), err.string()) ||
      child.Wait() != 0) {
    return "probe failed: " + ReadFile(err);
  }
  return ReadFile(out);
#endif
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The book file as ffprobe reads it: one chapter an episode, "第n集", and the title.
void ExpectBookFile(const std::filesystem::path& file, const std::string& titleUtf8,
                    const std::filesystem::path& scratch) {
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  const std::string probe = Probe(file, scratch);
  if (probe.empty()) {
    std::printf("no ffprobe here: %s not checked inside\n", file.filename().string().c_str());
    return;
  }
  EXPECT_EQ(Occurrences(probe, "\"time_base\""), 3) << probe;  // chapters only have one
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(probe.find(Utf8Bytes(u8"\"title\": \"第") + std::to_string(n) + Utf8Bytes(u8"集\"")),
              std::string::npos)
        << n << probe;
  }
  EXPECT_NE(probe.find("\"title\": \"" + titleUtf8 + "\""), std::string::npos) << probe;
}

TEST_F(CliTest, PrintsEachTextInUtf8AndExitsZero) {
  demo::BookSettings settings;
  settings.episodes = 2;
  settings.titleUtf8 = Utf8Bytes(u8"星河");
  StartSite(settings);
  CliRun run = Run({"--pause", "0", "--output", Output().string(), site_->BookUrl()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string audio = site_->Server().Url("/audio/975/");
  // Lines as the job shows them, in UTF-8: 共 集 正在下载 第 下载成功 全部下载完成.
  const std::string ji = Utf8Bytes(u8"集"), di = Utf8Bytes(u8"第");
  std::string expected =
      Utf8Bytes(u8"星河  共2") +
      ji + "\n";
  for (int n = 1; n <= 2; ++n) {
    std::string number = std::to_string(n);
    expected += audio + number + ".m4a?from=demo&n=" + number + "\n";
    expected += Utf8Bytes(u8"正在下载 ") + di + number + ji + "\n";
    expected += Utf8Bytes(u8"下载成功  ") + di + number + ji + "\n";
  }
  expected += Utf8Bytes(u8"全部下载完成\n");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");  // not a terminal: no progress bar
  for (int n = 1; n <= 2; ++n)
    EXPECT_EQ(ReadFile(BookFolder() / (std::to_string(n) + ".m4a")), Expected(n));
}

TEST_F(CliTest, UsageErrorsSayWhatIsWrong) {
  struct Row {
    std::vector<std::string> args;
    std::string says;
  };
  const Row rows[] = {
      {{}, "the book's address is missing"},
      {{""}, "the book's address is missing"},
      {{"--frobnicate", "http://x/book/1.html"}, "unknown option --frobnicate"},
      {{"--pause", "abc", "http://x/book/1.html"}, "--pause takes whole seconds"},
      {{"--pause", "-1", "http://x/book/1.html"}, "--pause takes whole seconds"},
      {{"--retries", "-1", "http://x/book/1.html"}, "--retries takes a number"},
      {{"--skip-existing=yes", "http://x/book/1.html"}, "--skip-existing takes no value"},
      {{"--output"}, "--output needs a value"},
      {{"--pause", "8-3", "http://x/book/1.html"}, "--pause MIN-MAX is reversed"},
      {{"--pause", "1-x", "http://x/book/1.html"}, "--pause MIN-MAX takes seconds"},
      {{"--pause", "-1-3", "http://x/book/1.html"}, "--pause takes whole seconds"},
      {{"--json=1", "http://x/book/1.html"}, "--json takes no value"},
      {{"--batch", "/nonexistent/books.txt"}, "cannot read /nonexistent/books.txt"},
      // Whole seconds from 0 to 600, nothing else; auto for the intro alone.
      {{"--skip-intro", "601", "--m4b", "http://x/book/1.html"}, "--skip-intro takes whole seconds from 0 to 600"},
      {{"--skip-intro", "-1", "--m4b", "http://x/book/1.html"}, "--skip-intro takes whole seconds from 0 to 600"},
      {{"--skip-intro", "1.5", "--m4b", "http://x/book/1.html"}, "--skip-intro takes whole seconds from 0 to 600"},
      {{"--skip-intro", "Auto", "--m4b", "http://x/book/1.html"}, "--skip-intro takes whole seconds from 0 to 600"},
      {{"--skip-outro", "auto", "--m4b", "http://x/book/1.html"}, "--skip-outro takes whole seconds from 0 to 600"},
      {{"--skip-outro", "+5", "--m4b", "http://x/book/1.html"}, "--skip-outro takes whole seconds from 0 to 600"},
      {{"--skip-outro=", "--m4b", "http://x/book/1.html"}, "--skip-outro takes whole seconds from 0 to 600"},
      {{"--skip-outro", "0030", "--m4b", "http://x/book/1.html"}, "--skip-outro takes whole seconds from 0 to 600"},
      {{"--skip-intro", "30", "http://x/book/1.html"}, "--skip-intro and --skip-outro go with --m4b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    CliRun run = Run(row.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("kestrin-cli: " + row.says, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nusage: kestrin-cli"), std::string::npos);
  }
}

TEST_F(CliTest, OptionsMayFollowTheAddressAndDashDashEndsThem) {
  demo::BookSettings settings;
  settings.episodes = 1;
  StartSite(settings);
  const std::string out = Output().string(), url = site_->BookUrl();
  const std::vector<std::string> rows[] = {
      {url, "--pause", "0", "--output", out},
      {"--pause", "0", "--output=" + out, "--", url},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(args[0]);
    CliRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(BookFolder() / "1.m4a"), Expected(1));
    std::filesystem::remove_all(Output());
  }
}

TEST_F(CliTest, FailuresGiveStatusOne) {
  struct Row {
    const char* note;
    bool countMarker;
    EpisodeFault fault;
    std::string lastLine;
  };
  const Row rows[] = {
      // 下载结束，有 1 集未能下载：第 2 集
      {"an episode fails", true, EpisodeFault::kAudioMissing,
       Utf8Bytes(u8"下载结束，有 1 集未能下载：第 2 集")},
      // A 5-byte body under "Content-Length: 99999999999999999999999" is no episode.
      {"a lying length", true, EpisodeFault::kLyingLength,
       Utf8Bytes(u8"下载结束，有 1 集未能下载：第 2 集")},
      // 无法读取书籍页面，请检查网址
      {"the book page has no count", false, EpisodeFault::kNone,
       Utf8Bytes(u8"无法读取书籍页面，请检查网址")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    settings.countMarker = row.countMarker;
    settings.faults[2] = row.fault;
    StartSite(settings);
    CliRun run = Run({"--pause", "0", "--output", Output().string(), site_->BookUrl()});
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.out.size(), row.lastLine.size() + 1);
    EXPECT_EQ(run.out.substr(run.out.size() - row.lastLine.size() - 1), row.lastLine + "\n");
    site_.reset();
  }
}

#ifndef _WIN32
// The system stays awake from the run's start to its end, however it ends:
// logind (a stand-in on a bus of the test's own) records the lock and its release.
TEST_F(CliTest, KeepsTheSystemAwakeForTheRun) {
  struct Row {
    const char* note;
    bool countMarker;
    EpisodeFault fault;
    bool stop;
    int status;
  };
  const Row rows[] = {
      {"a finished run", true, EpisodeFault::kNone, false, 0},
      {"a stop mid-download", true, EpisodeFault::kAudioStalls, true, 130},
      {"a book page that fails", false, EpisodeFault::kNone, false, 1},
  };
  const std::string inhibit = Utf8Bytes(u8"Inhibit(sleep, kestrin-cli, 正在下载有声书, block)");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    testsupport::FakeLogind logind;
    ASSERT_TRUE(logind.Started());
    testsupport::ScopedSystemBus bus(logind.Address());
    demo::BookSettings settings;
    settings.countMarker = row.countMarker;
    settings.faults[2] = row.fault;
    StartSite(settings);
    CliRun run = Run({"--pause", "0", "--output", Output().string(), site_->BookUrl()},
                     [&](ChildProcess& child) {
                       if (!row.stop) return;
                       for (int i = 0; i < 500 && site_->RequestsFor("/audio/975/2.m4a") == 0;
                            ++i) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                       }
                       // Mid-run: held, not yet released.
                       EXPECT_EQ(logind.Events(), std::vector<std::string>{inhibit});
                       child.Send(StopKind::kInterrupt);
                     });
    EXPECT_EQ(run.status, row.status) << run.err;
    logind.WaitForEvents(2, 5000);
    const std::vector<std::string> events = logind.Events();
    for (const std::string& event : events) std::printf("  %s: %s\n", row.note, event.c_str());
    EXPECT_EQ(events, (std::vector<std::string>{inhibit, "released"}));
    std::filesystem::remove_all(Output());
    site_.reset();
  }
}
#endif

// Ctrl-C (on Windows the console's control event) and SIGTERM (POSIX only:
// Windows has no counterpart) stop the run as the button does.
TEST_F(CliTest, SignalsStopLikeTheButton) {
  struct Row {
    const char* note;
    StopKind kind;
  };
  const Row rows[] = {
      {"Ctrl-C", StopKind::kInterrupt},
#ifndef _WIN32
      {"SIGTERM", StopKind::kTerminate},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    settings.faults[2] = EpisodeFault::kAudioStalls;
    StartSite(settings);
    std::string stalled = "/audio/975/2.m4a";
    CliRun run = Run({"--pause", "0", "--output", Output().string(), site_->BookUrl()},
                     [&](ChildProcess& cli) {
                       // Once the stalled download has begun.
                       for (int i = 0; i < 500 && site_->RequestsFor(stalled) == 0; ++i) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                       }
                       std::this_thread::sleep_for(std::chrono::milliseconds(200));
                       EXPECT_TRUE(cli.Send(row.kind));
                     });
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_TRUE(std::filesystem::exists(BookFolder() / "1.m4a"));
    EXPECT_FALSE(std::filesystem::exists(BookFolder() / "2.m4a"));
    EXPECT_FALSE(std::filesystem::exists(BookFolder() / "2.m4a.part"));
    std::filesystem::remove_all(Output());
    site_.reset();
  }
}

// Two runs into one folder (a run started again because the first seemed
// stuck): the second finds the folder held by the first, starts nothing and
// says so; the first finishes with its own bytes.
TEST_F(CliTest, TwoRunsIntoOneFolderNeverMixTheirBytes) {
  demo::BookSettings settings;
  settings.faults[1] = EpisodeFault::kAudioSlow;  // about 1 MiB/s: 3 s of episode 1
  settings.sizes[1] = 3 * 1024 * 1024;
  StartSite(settings);
  const std::vector<std::string> args = {"--pause", "0", "--output", Output().string(),
                                         site_->BookUrl()};
  CliRun second;
  CliRun first = Run(args, [&](ChildProcess&) {
    for (int i = 0; i < 500 && site_->RequestsFor("/audio/975/1.m4a") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    second = Run(args);
  });
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_NE(second.out.find(Utf8Bytes(u8"正在由另一个 Kestrin 下载\n")), std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find(Utf8Bytes(u8"下载失败")), std::string::npos) << second.out;
  // The second run read the book page only.
  EXPECT_EQ(site_->RequestsFor("/book/975/1.html"), 1);
  EXPECT_EQ(site_->RequestsFor("/audio/975/1.m4a"), 1);
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(ReadFile(BookFolder() / (std::to_string(n) + ".m4a")), Expected(n));
  EXPECT_FALSE(std::filesystem::exists(BookFolder() / "1.m4a.part"));
}

// A folder that cannot be made says why, once, naming it; every episode
// still fails as in the window.
TEST_F(CliTest, AFolderThatCannotBeWrittenSaysWhyOnce) {
  StartSite();
  std::filesystem::create_directories(temp_.path() / "out");
  std::ofstream(temp_.path() / "out" / "file") << "in the way";
  std::filesystem::path blocked = temp_.path() / "out" / "file" / "books";
  CliRun run = Run({"--pause", "0", "--output", blocked.string(), site_->BookUrl()});
  EXPECT_EQ(run.status, 1);
#ifdef _WIN32
  // The system's own words, whatever its language: one line after the path.
  const std::string prefix = "kestrin-cli: cannot write " + blocked.string() + ": ";
  ASSERT_GT(run.err.size(), prefix.size() + 1) << run.err;
  EXPECT_EQ(run.err.substr(0, prefix.size()), prefix);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
#else
  EXPECT_EQ(run.err, "kestrin-cli: cannot write " + blocked.string() + ": Not a directory\n");
#endif
}

TEST_F(CliTest, SkipExistingAndRetriesReachTheJob) {
  demo::BookSettings settings;
  settings.faults[3] = EpisodeFault::kAudioFailsOnce;
  StartSite(settings);
  std::filesystem::create_directories(BookFolder());
  std::ofstream(BookFolder() / "1.m4a") << "mine";
  CliRun run = Run({"--pause=0", "--skip-existing", "--retries", "1", "--output", Output().string(),
                    site_->BookUrl()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadFile(BookFolder() / "1.m4a"), "mine");
  EXPECT_EQ(site_->RequestsFor("/book/975/1.html"), 0);
  EXPECT_EQ(site_->RequestsFor("/audio/975/3.m4a"), 2);
  EXPECT_EQ(ReadFile(BookFolder() / "3.m4a"), Expected(3));
}

TEST_F(CliTest, WithoutOutputTheBookGoesToDownloadsBesideTheProgram) {
  demo::BookSettings settings;
  settings.episodes = 1;
  settings.titleUtf8 = "kestrin-cli-test-" + temp_.path().filename().string();
  StartSite(settings);
  // A relative --output resolves against the directory the user is in, the
  // default against the program's folder, wherever the user is.
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(temp_.path());
  CliRun relative = Run({"--pause", "0", "--output", "rel", site_->BookUrl()});
  CliRun beside = Run({"--pause", "0", site_->BookUrl()});
  std::filesystem::current_path(before);
  EXPECT_EQ(relative.status, 0);
  EXPECT_EQ(ReadFile(temp_.path() / "rel" / settings.titleUtf8 / "1.m4a"), Expected(1));
  EXPECT_EQ(beside.status, 0);
  std::filesystem::path downloads =
      std::filesystem::path(RunDirectory()) / "Downloads" / settings.titleUtf8;
  EXPECT_EQ(ReadFile(downloads / "1.m4a"), Expected(1));
  std::filesystem::remove_all(downloads);
}

// A path as a JSON string holds it: Windows' backslashes doubled.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Books, each a line of stdout under --json: one object per book, exactly.
TEST_F(CliTest, SeveralBooksFromTheCommandLineAndABatchFile) {
  demo::BookSettings settings;
  settings.episodes = 1;
  settings.titleUtf8 = Utf8Bytes(u8"星河");
  StartSite(settings);
  const std::string good = site_->BookUrl(), missing = site_->Server().Url("/book/999.html");
  const std::string batch = (temp_.path() / "books.txt").string();
  std::ofstream(batch) << "# my list\n" << good << "\n\n  " << missing << "  \r\n" << good << "\n";
  // 3 本书：2 本完成，1 本有失败
  const std::string summary =
      Utf8Bytes(u8"3 本书：2 本完成，1 本有失败\n");
  const std::vector<std::string> rows[] = {
      {"--pause", "0", "--output", Output().string(), good, missing, good},
      {"--pause", "0", "--output", Output().string(), "--batch", batch},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(args.back());
    CliRun run = Run(args);
    EXPECT_EQ(run.status, 1) << run.err;  // the worst book decides
    ASSERT_GE(run.out.size(), summary.size());
    EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary);
    EXPECT_EQ(ReadFile(BookFolder() / "1.m4a"), Expected(1));
    std::filesystem::remove_all(Output());
  }
  EXPECT_EQ(site_->RequestsFor("/book/975/1.html"), 4);  // two good books in each of two runs
}

TEST_F(CliTest, JsonPrintsOneObjectPerBookAndNothingElse) {
  demo::BookSettings settings;
  settings.titleUtf8 = Utf8Bytes(u8"星河");
  settings.faults[2] = EpisodeFault::kAudioMissing;
  StartSite(settings);
  std::filesystem::create_directories(BookFolder());
  std::ofstream(BookFolder() / "3.m4a") << "mine";
  CliRun run = Run({"--json", "--skip-existing", "--pause", "0", "--output", Output().string(),
                    site_->BookUrl()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "{\"url\":\"" + site_->BookUrl() +
                         Utf8Bytes(u8"\",\"title\":\"星河\",\"count\":3,\"stored\":1,\"skipped\":1,\"failed\":[2],\"notTried\":[],\"folder\":\"") +
                         JsonEscaped(BookFolder().string()) +
                         "\",\"outcome\":\"episodes-failed\"}\n");
}

TEST_F(CliTest, PlaylistListsTheStoredEpisodesInOrder) {
  demo::BookSettings settings;
  settings.episodes = 11;
  settings.audioSize = 1024;
  settings.titleUtf8 = "a/b";  // a name the disk cannot hold as it is
  settings.faults[2] = EpisodeFault::kAudioMissing;
  StartSite(settings);
  CliRun run = Run({"--playlist", "--pause", "0", "--output", Output().string(), site_->BookUrl()});
  EXPECT_EQ(run.status, 1);
  const std::filesystem::path folder = Output() / "a_b";
  std::string expected = "#EXTM3U\n";
  for (int n : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
    // #EXTINF:-1,第n集
    expected += Utf8Bytes(u8"#EXTINF:-1,第") + std::to_string(n) + Utf8Bytes(u8"集\n") +
                std::to_string(n) + ".m4a\n";
  }
  EXPECT_EQ(ReadFile(folder / "a_b.m3u8"), expected);
  EXPECT_FALSE(std::filesystem::exists(folder / "a_b.m3u8.part"));
}

// The gap between reading an episode's page and asking for its audio is the
// pause (the fixed delay is 0 here): each within the range, and not all alike.
TEST_F(CliTest, ARandomPauseStaysInItsRangeAndVaries) {
  demo::BookSettings settings;
  settings.episodes = 6;
  settings.audioSize = 1024;
  StartSite(settings);
  CliRun run = Run({"--pause", "0.05-0.3", "--output", Output().string(), site_->BookUrl()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::chrono::steady_clock::time_point> at;
  for (const auto& request : site_->Server().Requests()) at[request.Path()] = request.received;
  std::vector<double> gaps;
  for (int n = 1; n <= 6; ++n) {
    const std::string number = std::to_string(n);
    auto gap = at["/audio/975/" + number + ".m4a"] - at["/book/975/" + number + ".html"];
    gaps.push_back(std::chrono::duration<double>(gap).count());
  }
  for (double gap : gaps) {
    EXPECT_GE(gap, 0.05);
    EXPECT_LT(gap, 0.3 + 0.5);  // the pause, plus time for a loaded machine
  }
  EXPECT_GT(
      *std::max_element(gaps.begin(), gaps.end()) - *std::min_element(gaps.begin(), gaps.end()),
      0.01);
}

TEST_F(CliTest, AStopEndsTheWholeBatch) {
  demo::BookSettings settings;
  settings.faults[2] = EpisodeFault::kAudioStalls;
  StartSite(settings);
  const std::string url = site_->BookUrl();
  CliRun run =
      Run({"--pause", "0", "--output", Output().string(), url, url}, [&](ChildProcess& child) {
        for (int i = 0; i < 500 && site_->RequestsFor("/audio/975/2.m4a") == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        child.Send(StopKind::kInterrupt);
      });
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(site_->RequestsFor("/book/975.html"), 1);  // the second book never began
}

// --continue across a stop: the first run is stopped while episode 2 stalls
// halfway; the next asks only for the rest, unless the file is no longer the
// one whose beginning it holds.
TEST_F(CliTest, ContinueResumesAStoppedEpisode) {
  struct Row {
    const char* note;
    std::function<void(demo::BookSettings*)> between;  // what changes on the server
    int version;                                       // of the file stored in the end
  };
  const Row rows[] = {
      {"the same file: the rest only", [](demo::BookSettings*) {}, 1},
      {"the file changed: all of it again", [](demo::BookSettings* s) { s->audioVersion = 2; }, 2},
      {"a server that ignores ranges: all of it again",
       [](demo::BookSettings* s) { s->honourRange = false; }, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    settings.faults[2] = EpisodeFault::kAudioStalls;
    StartSite(settings);
    const std::vector<std::string> args = {"--continue", "--pause",         "0",
                                           "--output",   Output().string(), site_->BookUrl()};
    CliRun stopped = Run(args, [&](ChildProcess& child) {
      for (int i = 0; i < 500 && site_->RequestsFor("/audio/975/2.m4a") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      child.Send(StopKind::kInterrupt);
    });
    EXPECT_EQ(stopped.status, 130);
    const std::int64_t half = site_->AudioSize(2) / 2;
    ASSERT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(BookFolder() / "2.m4a.part")),
              half);
    EXPECT_EQ(ReadFile(BookFolder() / "2.m4a.part.tag"), "\"v1-2\"");

    site_->Change([&](demo::BookSettings* s) {
      s->faults.clear();
      row.between(s);
    });
    CliRun resumed = Run(args);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    const auto requests = site_->Server().Requests();
    const auto& last = requests.back();
    EXPECT_EQ(last.Path(), "/audio/975/3.m4a");
    const loopback::RecordedRequest* second = nullptr;
    for (const auto& r : requests) {
      if (r.Path() == "/audio/975/2.m4a") second = &r;
    }
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Header("Range").value_or(""), "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(second->Header("If-Range").value_or(""), "\"v1-2\"");
    EXPECT_EQ(site_->RequestsFor("/book/975/1.html"), 1);  // episode 1 was there: skipped
    std::string expected(static_cast<std::size_t>(site_->AudioSize(2)), '\0');
    loopback::FillPattern(demo::AudioOffset(2, row.version), expected.data(), expected.size());
    EXPECT_EQ(ReadFile(BookFolder() / "2.m4a"), expected);
    EXPECT_FALSE(std::filesystem::exists(BookFolder() / "2.m4a.part"));
    EXPECT_FALSE(std::filesystem::exists(BookFolder() / "2.m4a.part.tag"));
    std::filesystem::remove_all(Output());
    site_.reset();
  }
}

// A 429 with Retry-After: the retry comes no sooner than asked, in either
// form; without the header the doubling delay (10 ms here) stays.
TEST_F(CliTest, ARetryWaitsAsLongAsRetryAfterAsks) {
  struct Row {
    const char* note;
    EpisodeFault fault;
    int retryAfter;
    double atLeast, below;  // seconds between the two requests of episode 2's audio
  };
  const Row rows[] = {
      {"Retry-After: 1", EpisodeFault::kSlowDown, 1, 1.0, 5.0},
      // An HTTP date has whole seconds: 2 s ahead of the answer is 1 to 2 s.
      {"Retry-After: <date 2 s ahead>", EpisodeFault::kSlowDownDate, 2, 1.0, 6.0},
      {"503 without Retry-After", EpisodeFault::kAudioFailsOnce, 0, 0.01, 0.9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    settings.audioSize = 4096;
    settings.faults[2] = row.fault;
    settings.retryAfterSeconds = row.retryAfter;
    StartSite(settings);
    CliRun run = Run({"--retries", "2", "--pause", "0", "--output", Output().string(),
                      site_->BookUrl()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(site_->RequestsFor("/audio/975/2.m4a"), 2);
    EXPECT_EQ(ReadFile(BookFolder() / "2.m4a"), Expected(2));
    const double gap = SecondsBetweenFirstTwo("/audio/975/2.m4a");
    std::printf("  wire gap, %s: %.3f s\n", row.note, gap);
    EXPECT_GE(gap, row.atLeast);
    EXPECT_LT(gap, row.below);
    std::filesystem::remove_all(Output());
    site_.reset();
  }
}

// Retry-After: 99999 waits the cap (shortened here to 1.5 s; the program's
// is 10 minutes), and a stop during the wait ends the run at once.
TEST_F(CliTest, AHugeRetryAfterIsCappedAndAStopEndsItsWait) {
  demo::BookSettings settings;
  settings.audioSize = 4096;
  settings.faults[2] = EpisodeFault::kSlowDown;
  settings.retryAfterSeconds = 99999;
  StartSite(settings);
  const std::vector<std::string> args = {"--retries", "1", "--pause", "0", "--output",
                                         Output().string(), site_->BookUrl()};
  extraEnv_ = {"KESTRIN_TEST_MAX_RETRY_AFTER_MS=1500"};
  CliRun capped = Run(args);
  EXPECT_EQ(capped.status, 0) << capped.err;
  const double gap = SecondsBetweenFirstTwo("/audio/975/2.m4a");
  std::printf("  wire gap, Retry-After: 99999 under a 1.5 s cap: %.3f s\n", gap);
  EXPECT_GE(gap, 1.5);
  EXPECT_LT(gap, 10.0);

  site_.reset();
  std::filesystem::remove_all(Output());
  StartSite(settings);
  extraEnv_.clear();  // the program's own cap: the wait would be 10 minutes
  std::chrono::steady_clock::time_point sent;
  CliRun stopped = Run({"--retries", "1", "--pause", "0", "--output", Output().string(),
                        site_->BookUrl()},
                       [&](ChildProcess& child) {
                         for (int i = 0; i < 500 && site_->RequestsFor("/audio/975/2.m4a") == 0;
                              ++i) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(10));
                         }
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         sent = std::chrono::steady_clock::now();
                         EXPECT_TRUE(child.Send(StopKind::kInterrupt));
                       });
  const double toExit =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  std::printf("  from the stop to the exit during a 10-minute wait: %.3f s\n", toExit);
  EXPECT_EQ(stopped.status, 130);
  EXPECT_LT(toExit, 5.0);
  EXPECT_EQ(site_->RequestsFor("/audio/975/2.m4a"), 1);
}

// A site that refuses 3 episodes in a row ends the book: the refused ones
// failed, the rest not tried, in the lines and in the JSON; a later
// --continue takes up exactly the episodes not done.
TEST_F(CliTest, ARefusingSiteEndsTheBookAndContinuePicksUpTheRest) {
  struct Row {
    const char* note;
    bool refusePages;
    int status;
    std::vector<std::string> retries;
    int episodes;
    std::string notTriedLine, notTriedJson;
  };
  const Row rows[] = {
      {"episode pages answer 403", true, 403, {}, 5, Utf8Bytes(u8"有 1 集未尝试：第 5 集"), "[5]"},
      {"the audio answers 503 after its retry", false, 503, {"--retries", "1"}, 6,
       Utf8Bytes(u8"有 2 集未尝试：第 5-6 集"), "[5,6]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    settings.episodes = row.episodes;
    settings.audioSize = 4096;
    settings.refuseFrom = 2;
    settings.refusePages = row.refusePages;
    settings.refuseStatus = row.status;
    StartSite(settings);
    const std::string refused =
        Utf8Bytes(u8"站点拒绝访问（HTTP ") + std::to_string(row.status) + Utf8Bytes(u8"），停止下载");
    std::vector<std::string> args = {"--pause", "0", "--output", Output().string()};
    args.insert(args.end(), row.retries.begin(), row.retries.end());
    args.push_back(site_->BookUrl());

    const std::string audio = site_->Server().Url("/audio/975/");
    std::string expected = site_->Settings().titleUtf8 + Utf8Bytes(u8"  共") +
                           std::to_string(row.episodes) + Utf8Bytes(u8"集\n");
    for (int n = 1; n <= 4; ++n) {
      const std::string number = std::to_string(n);
      if (row.refusePages && n == 2) expected += "\n";  // no address: the label empties
      if (!row.refusePages || n == 1) expected += audio + number + ".m4a?from=demo&n=" + number + "\n";
      expected += Utf8Bytes(u8"正在下载 第") + number + Utf8Bytes(u8"集\n");
      expected += (n == 1 ? Utf8Bytes(u8"下载成功  第") : Utf8Bytes(u8"下载失败  第")) + number + Utf8Bytes(u8"集\n");
    }
    expected += refused + "\n" + row.notTriedLine + "\n";
    CliRun run = Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(site_->RequestsFor("/book/975/5.html"), 0);

    std::vector<std::string> json = args;
    json.insert(json.begin(), "--json");
    CliRun jsonRun = Run(json);
    EXPECT_EQ(jsonRun.status, 1);
    EXPECT_EQ(jsonRun.out, "{\"url\":\"" + site_->BookUrl() + "\",\"title\":\"" +
                               site_->Settings().titleUtf8 + "\",\"count\":" +
                               std::to_string(row.episodes) +
                               ",\"stored\":1,\"skipped\":0,\"failed\":[2,3,4],\"notTried\":" +
                               row.notTriedJson + ",\"folder\":\"" +
                               JsonEscaped(BookFolder().string()) + "\",\"outcome\":\"refused\"}\n");
    EXPECT_EQ(jsonRun.err, refused + "\n");

    // The site lifts its block: only what is missing is asked for.
    site_->Change([](demo::BookSettings* s) { s->refuseFrom = 0; });
    std::vector<std::string> again = args;
    again.insert(again.begin(), "--continue");
    const int firstBefore = site_->RequestsFor("/audio/975/1.m4a");
    CliRun resumed = Run(again);
    EXPECT_EQ(resumed.status, 0) << resumed.out;
    EXPECT_EQ(site_->RequestsFor("/audio/975/1.m4a"), firstBefore);
    for (int n = 1; n <= row.episodes; ++n) {
      EXPECT_EQ(ReadFile(BookFolder() / (std::to_string(n) + ".m4a")), Expected(n)) << n;
    }
    std::filesystem::remove_all(Output());
    site_.reset();
  }
}

// The next book of a batch may be on a site that still answers: a refused
// book ends only itself.
TEST_F(CliTest, ABatchGoesOnAfterARefusedBook) {
  demo::BookSettings settings;
  settings.episodes = 4;
  settings.audioSize = 4096;
  settings.refuseFrom = 1;
  settings.refuseAtMost = 3;  // the first book's three episode pages
  StartSite(settings);
  const std::string url = site_->BookUrl();
  CliRun run = Run({"--json", "--pause", "0", "--output", Output().string(), url, url});
  EXPECT_EQ(run.status, 1);
  const std::string folder = JsonEscaped(BookFolder().string());
  const std::string head = "{\"url\":\"" + url + "\",\"title\":\"" +
                           site_->Settings().titleUtf8 + "\",\"count\":4,";
  EXPECT_EQ(run.out, head + "\"stored\":0,\"skipped\":0,\"failed\":[1,2,3],\"notTried\":[4]," +
                         "\"folder\":\"" + folder + "\",\"outcome\":\"refused\"}\n" + head +
                         "\"stored\":4,\"skipped\":0,\"failed\":[],\"notTried\":[]," +
                         "\"folder\":\"" + folder + "\",\"outcome\":\"complete\"}\n");
  EXPECT_EQ(run.err, Utf8Bytes(u8"站点拒绝访问（HTTP 403），停止下载\n2 本书：1 本完成，1 本有失败\n"));
}

// --m4b: a book whose every episode is there becomes one book file beside
// them; otherwise a line says why there is none and the status is 1.
TEST_F(CliTest, M4bJoinsABookWhoseEveryEpisodeIsThere) {
  struct Row {
    const char* note;
    bool sampleAudio;  // false: generated bytes, no MP4 file
    EpisodeFault fault;  // on episode 2
    bool existing;       // 1.m4a is there before the run (--skip-existing)
    bool json;
    int status;
    bool written;
    std::string said;  // the book file's line (on stderr under --json); "..." ends a prefix
    std::string jsonTail;  // --json: the object's end; "@" stands for the .m4b path
  };
  const Row rows[] = {
      {"every episode downloaded", true, EpisodeFault::kNone, false, false, 0, true,
       Utf8Bytes(u8"已生成有声书文件：@"), ""},
      {"every episode downloaded, --json", true, EpisodeFault::kNone, false, true, 0, true,
       Utf8Bytes(u8"已生成有声书文件：@"), ",\"m4b\":\"@\",\"m4bError\":null}"},
      {"one already there", true, EpisodeFault::kNone, true, false, 0, true,
       Utf8Bytes(u8"已生成有声书文件：@"), ""},
      {"an episode failed", true, EpisodeFault::kAudioMissing, false, false, 1, false,
       Utf8Bytes(u8"有 1 集未下载，未生成有声书文件"), ""},
      {"an episode failed, --json", true, EpisodeFault::kAudioMissing, false, true, 1, false,
       Utf8Bytes(u8"有 1 集未下载，未生成有声书文件"),
       Utf8Bytes(u8",\"m4b\":null,\"m4bError\":\"有 1 集未下载，未生成有声书文件\"}")},
      // Downloaded whole, but no MP4 file: the join is refused, with its reason.
      {"the join is refused", false, EpisodeFault::kNone, false, false, 1, false,
       Utf8Bytes(u8"无法生成有声书文件：..."), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    if (row.sampleAudio) settings.audioFiles = demo::SampleEpisodes();
    settings.audioSize = 4096;
    settings.faults[2] = row.fault;
    StartSite(settings);
    const std::string title = site_->Settings().titleUtf8;
    const std::filesystem::path book = BookFolder() / std::filesystem::u8path(title + ".m4b");
    if (row.existing) {
      std::filesystem::create_directories(BookFolder());
      std::ofstream(BookFolder() / "1.m4a", std::ios::binary) << demo::SampleEpisodes()[0];
    }
    std::vector<std::string> args = {"--m4b", "--skip-existing", "--pause", "0", "--output",
                                     Output().string(), site_->BookUrl()};
    if (row.json) args.insert(args.begin(), "--json");
    CliRun run = Run(args);
    EXPECT_EQ(run.status, row.status) << run.err;
    auto withPath = [&](std::string text, bool escaped) {
      const std::string path = escaped ? JsonEscaped(book.string()) : book.string();
      for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, path);
      return text;
    };
    const std::string& printed = row.json ? run.err : run.out;
    std::string said = withPath(row.said, false);
    if (said.size() >= 3 && said.compare(said.size() - 3, 3, "...") == 0) {
      said.resize(said.size() - 3);
      const std::size_t line = printed.rfind('\n', printed.size() - 2);
      EXPECT_EQ(printed.compare(line == std::string::npos ? 0 : line + 1, said.size(), said), 0)
          << printed;
    } else {
      ASSERT_GE(printed.size(), said.size() + 1) << printed;
      EXPECT_EQ(printed.substr(printed.size() - said.size() - 1), said + "\n");
    }
    if (row.json) {
      const std::string tail = withPath(row.jsonTail, true) + "\n";
      ASSERT_GE(run.out.size(), tail.size());
      EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    }
    EXPECT_EQ(std::filesystem::exists(book), row.written);
    if (row.written) ExpectBookFile(book, title, temp_.path());
    EXPECT_FALSE(std::filesystem::exists(book.string() + ".part"));
    std::filesystem::remove_all(Output());
    site_.reset();
  }
}

// --m4b-folder: a folder already there, joined as it is, titled by its name;
// with an episode missing nothing is written.
TEST_F(CliTest, M4bFolderJoinsAFolderThatIsThere) {
  struct Row {
    const char* note;
    std::vector<int> episodes;  // sample episodes put in the folder
    std::string notMp4;         // a file of that name that is no MP4 file
    int status;
    std::string said;  // stdout; "..." ends a prefix
  };
  const std::string name = Utf8Bytes(u8"星河 夜话");
  const Row rows[] = {
      {"every episode", {1, 2, 3}, "", 0, Utf8Bytes(u8"已生成有声书文件：@")},
      {"one missing", {1, 3}, "", 1, Utf8Bytes(u8"缺少 1 集：第 2 集，未生成有声书文件")},
      {"two missing", {1, 3, 5}, "", 1, Utf8Bytes(u8"缺少 2 集：第 2、4 集，未生成有声书文件")},
      {"none", {}, "", 1, Utf8Bytes(u8"文件夹里没有剧集（1.m4a、2.m4a……），未生成有声书文件")},
      {"one is no MP4 file", {1, 3}, "2.m4a", 1, Utf8Bytes(u8"无法生成有声书文件：...")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const std::filesystem::path folder = temp_.path() / "books" / std::filesystem::u8path(name);
    std::filesystem::create_directories(folder);
    const std::vector<std::string> samples = demo::SampleEpisodes();
    for (int n : row.episodes) {
      std::ofstream(folder / (std::to_string(n) + ".m4a"), std::ios::binary)
          << samples[static_cast<std::size_t>(n - 1) % samples.size()];
    }
    if (!row.notMp4.empty()) std::ofstream(folder / row.notMp4) << "hello";
    const std::filesystem::path book = folder / std::filesystem::u8path(name + ".m4b");
    // A trailing separator still names the folder.
    CliRun run = Run({"--m4b-folder", folder.string() + "/"});
    EXPECT_EQ(run.status, row.status) << run.err;
    std::string said = row.said;
    if (std::size_t at = said.find('@'); at != std::string::npos) {
      said.replace(at, 1, book.string());
    }
    if (said.compare(said.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(run.out.rfind(said.substr(0, said.size() - 3), 0), 0u) << run.out;
    } else {
      EXPECT_EQ(run.out, said + "\n");
    }
    if (row.status == 0) {
      ExpectBookFile(book, name, temp_.path());
    } else {
      EXPECT_FALSE(std::filesystem::exists(book));
    }
    EXPECT_FALSE(std::filesystem::exists(book.string() + ".part"));
    std::filesystem::remove_all(temp_.path() / "books");
  }
  CliRun missing = Run({"--m4b-folder", (temp_.path() / "nowhere").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("kestrin-cli: no such folder: ", 0), 0u) << missing.err;
}

// --m4b-folder again after a new episode came: the book grows in place, the
// audio already in it left where it was.
TEST_F(CliTest, M4bFolderGrowsTheBookItMadeBefore) {
  const std::filesystem::path folder = temp_.path() / "books" / "grows";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> samples = demo::SampleEpisodes();
  const auto put = [&](int n) {
    std::ofstream(folder / (std::to_string(n) + ".m4a"), std::ios::binary)
        << samples[static_cast<std::size_t>(n - 1) % samples.size()];
  };
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  put(1);
  put(2);
  const std::filesystem::path book = folder / "grows.m4b";
  ASSERT_EQ(Run({"--m4b-folder", folder.string()}).status, 0);
  const std::string before = read(book);
  put(3);
  CliRun run = Run({"--m4b-folder", folder.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Utf8Bytes(u8"已生成有声书文件：") + book.string() + "\n");
  const std::string after = read(book);
  const std::size_t data = mp4test::FindBox(before, "mdat");
  ASSERT_NE(data, std::string::npos);
  EXPECT_GT(after.size(), before.size());
  EXPECT_TRUE(after.compare(data, before.size() - data, before, data) == 0) << "the first episodes' audio moved";
  EXPECT_NE(mp4test::FindBox(after, "mdat", 0, std::string::npos, 1), std::string::npos);  // a second mdat
  ExpectBookFile(book, "grows", temp_.path());
}

// --skip-intro auto and --skip-outro with --m4b-folder: the intro found and
// said (and the episode without it named), the book grown while the values
// stay, joined anew when one changes, a short episode kept whole and said.
TEST_F(CliTest, M4bFolderLeavesOutTheIntroAndOutro) {
  const std::filesystem::path folder = temp_.path() / "books" / "intro";
  std::filesystem::create_directories(folder);
  const auto put = [&](int n, const std::filesystem::path& from) {
    std::filesystem::copy_file(from, folder / (std::to_string(n) + ".m4a"));
  };
  for (int n = 1; n <= 9; ++n) put(n, std::filesystem::path("test-data/intro") / (std::to_string(n) + ".m4a"));
  const std::string book = (folder / "intro.m4b").string();
  const std::string made = Utf8Bytes(u8"已生成有声书文件：") + book + "\n";
  const std::string found = Utf8Bytes(u8"找到各集共同的片头：2.925 秒（64 个相同的音频包）");
  const std::string tenDiffers = Utf8Bytes(u8"；第 10 集的开头与其他集不同\n");
  struct Row {
    const char* note;
    std::vector<std::string> args;
    int add;  // the short spoken episode put in as this number first (0: none)
    std::string out;
  };
  const Row rows[] = {
      {"auto and 2 s", {"--skip-intro", "auto", "--skip-outro", "2"}, 0, found + "\n" + made},
      // The spoken episode of 1.3 s: no intro, and shorter than both.
      {"the same again, one more", {"--skip-intro", "auto", "--skip-outro", "2"}, 10, found + tenDiffers +
           Utf8Bytes(u8"第10集短于片头加片尾，整集保留\n") + made},
      {"another outro", {"--skip-intro", "auto", "--skip-outro", "1"}, 0, found + tenDiffers +
           Utf8Bytes(u8"片头片尾的设置已改变，整本书重新合并\n第10集短于片头加片尾，整集保留\n") + made},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    if (row.add) put(row.add, "test-data/episodes/1.m4a");
    std::vector<std::string> args = {"--m4b-folder", folder.string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    CliRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, row.out);
  }
  // What the book holds is book_file_test's to judge.
  EXPECT_TRUE(std::filesystem::exists(folder / "intro.m4b"));
}

// A response that HTTP takes as whole but whose MP4 boxes are cut: the
// episode fails, and its line says why.
TEST_F(CliTest, ACutOffEpisodeFailsAndSaysWhy) {
  for (EpisodeFault fault : {EpisodeFault::kAudioCutNoLength, EpisodeFault::kAudioCutChunked}) {
    SCOPED_TRACE(static_cast<int>(fault));
    demo::BookSettings settings;
    settings.audioFiles = demo::SampleEpisodes();
    settings.faults[2] = fault;
    StartSite(settings);
    CliRun run = Run({"--pause", "0", "--output", Output().string(), site_->BookUrl()});
    EXPECT_EQ(run.status, 1);
    // Half of the sample episode 2 (6627 bytes; its mdat starts at byte 36).
    const std::string line =
        Utf8Bytes(u8"下载失败  第2集（文件不完整：mdat 盒只有 3277 字节，应有 5757 字节）\n");
    EXPECT_NE(run.out.find(line), std::string::npos)
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(BookFolder() / "2.m4a"));
    EXPECT_EQ(ReadFile(BookFolder() / "3.m4a"), demo::SampleEpisodes()[2]);
    std::filesystem::remove_all(Output());
    site_.reset();
  }
}

// Following a book: the fixture's book grows between runs by a change of the
// site's count, as a serialized book grows by the day.
class FollowTest : public CliTest {
 protected:
  void Grow(int episodes) {
    site_->Change([episodes](demo::BookSettings* s) { s->episodes = episodes; });
  }
  // The requests the site received since the last call, as "path" lines.
  std::vector<std::string> TakeRequests() {
    std::vector<std::string> paths;
    for (const auto& request : site_->Server().Requests()) paths.push_back(request.Path());
    site_->Server().ClearRequests();
    return paths;
  }
  CliRun Follow(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--follow", "--pause", "0", "--output", Output().string()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(site_->BookUrl());
    return Run(args);
  }
  std::string Title() const { return site_->Settings().titleUtf8; }
  void ExpectWhole(int episodes) {
    const bool generated = site_->Settings().audioFiles.empty();
    for (int n = 1; n <= episodes; ++n) {
      const std::string file = ReadFile(BookFolder() / (std::to_string(n) + ".m4a"));
      if (generated) {
        EXPECT_EQ(file, Expected(n)) << n;
      } else {
        EXPECT_EQ(static_cast<std::int64_t>(file.size()), site_->AudioSize(n)) << n;
      }
    }
  }
};

TEST_F(FollowTest, AGrowingBookIsFetchedOnceAndThenOnlyWhatIsNew) {
  demo::BookSettings settings;
  settings.episodes = 3;
  settings.audioFiles = demo::SampleEpisodes();  // real episodes: the book file joins them
  StartSite(settings);
  CliRun follow = Follow();
  EXPECT_EQ(follow.status, 0) << follow.err;
  EXPECT_NE(follow.out.find(Utf8Bytes(u8"已关注：") + Title() + Utf8Bytes(u8"（共 3 集）\n")),
            std::string::npos)
      << follow.out;
  ExpectWhole(3);
  TakeRequests();

  Grow(5);
  CliRun update = Run({"--update"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.out, Title() + Utf8Bytes(u8"：新增 2 集（第 4–5 集）\n"));
  ExpectWhole(5);
  // The book page, then exactly the two new episodes.
  const std::vector<std::string> fetched = {"/book/975.html",     "/book/975/4.html",
                                            "/audio/975/4.m4a",   "/book/975/5.html",
                                            "/audio/975/5.m4a"};
  EXPECT_EQ(TakeRequests(), fetched);

  // Nothing new: one request, the book page.
  CliRun again = Run({"--update", "--json"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("\"count\":5,\"stored\":0,\"skipped\":5,\"failed\":[]"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("\"outcome\":\"complete\",\"new\":[]}\n"), std::string::npos)
      << again.out;
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"/book/975.html"});

  CliRun list = Run({"--following"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out.rfind(Title() + "\n", 0), 0u) << list.out;
  EXPECT_NE(list.out.find(Utf8Bytes(u8"已下载 5/5 集\n")), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find(Utf8Bytes(u8"上次错误")), std::string::npos) << list.out;

  // Followed again with other options: they change, the book stays one.
  CliRun refollow = Follow({"--m4b", "--retries", "2"});
  EXPECT_EQ(refollow.status, 0) << refollow.err;
  CliRun json = Run({"--following", "--json"});
  EXPECT_EQ(Occurrences(json.out, "\"url\":"), 1) << json.out;
  EXPECT_NE(json.out.find("\"whole\":5,\"count\":5,\"pause\":0,\"retry\":true,\"m4b\":true"),
            std::string::npos)
      << json.out;
  EXPECT_TRUE(std::filesystem::exists(BookFolder() / std::filesystem::u8path(Title() + ".m4b")));

  // Forgotten: the files stay.
  CliRun unfollow = Run({"--unfollow", BookFolder().string()});
  EXPECT_EQ(unfollow.status, 0) << unfollow.err;
  ExpectWhole(5);
  EXPECT_EQ(Run({"--following"}).out, Utf8Bytes(u8"没有关注的书\n"));
}

TEST_F(FollowTest, ABookFortyBehindGetsAllForty) {
  demo::BookSettings settings;
  settings.episodes = 1;
  settings.audioSize = 2048;
  StartSite(settings);
  ASSERT_EQ(Follow().status, 0);
  Grow(41);
  CliRun update = Run({"--update", "--json"});
  EXPECT_EQ(update.status, 0) << update.err;
  std::string numbers;
  for (int n = 2; n <= 41; ++n) {
    if (n > 2) numbers += ",";
    numbers += std::to_string(n);
  }
  EXPECT_NE(update.out.find("\"new\":[" + numbers + "]}"), std::string::npos) << update.out;
  ExpectWhole(41);
}

// A followed book keeps its intro and outro: the first fetch's book file
// and every check's leave them out, and --following shows them.
TEST_F(FollowTest, AFollowedBookKeepsItsIntroAndOutro) {
  demo::BookSettings settings;
  settings.audioFiles = demo::IntroEpisodes();
  StartSite(settings);
  CliRun follow = Follow({"--m4b", "--skip-intro", "auto", "--skip-outro", "2"});
  EXPECT_EQ(follow.status, 0) << follow.err;
  EXPECT_NE(follow.out.find(Utf8Bytes(u8"找到各集共同的片头：2.925 秒")), std::string::npos) << follow.out;
  CliRun list = Run({"--following"});
  EXPECT_NE(list.out.find(Utf8Bytes(u8"有声书跳过片头：自动  片尾：2 秒\n")), std::string::npos) << list.out;
  CliRun json = Run({"--following", "--json"});
  EXPECT_NE(json.out.find("\"skipIntro\":\"auto\",\"skipOutro\":2"), std::string::npos) << json.out;
  // A check after a new episode grows the book with the same cut.
  Grow(4);
  CliRun update = Run({"--update"});
  EXPECT_EQ(update.status, 0) << update.err;
  const std::filesystem::path book = BookFolder() / std::filesystem::u8path(Title() + ".m4b");
  ASSERT_TRUE(std::filesystem::exists(book));
  if (mp4test::HaveFfmpeg()) {
    // Four episodes of 7 s, each cut to about 2 s.
    const double duration = mp4test::ProbeDuration(book.string());
    EXPECT_GT(duration, 7.5);
    EXPECT_LT(duration, 9.0);
  }
}

// A book whose check fails stays followed, with its error and its last
// success; a moved folder is said and never filled anew.
TEST_F(FollowTest, AFailingBookStaysFollowedWithItsError) {
  StartSite();
  ASSERT_EQ(Follow().status, 0);
  site_->Change([](demo::BookSettings* s) { s->countMarker = false; });
  CliRun failing = Run({"--update"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.out, Title() + Utf8Bytes(u8"：无法读取书籍页面\n"));
  CliRun list = Run({"--following"});
  EXPECT_NE(list.out.find(Utf8Bytes(u8"上次错误：无法读取书籍页面\n")), std::string::npos)
      << list.out;
  EXPECT_EQ(list.out.find(Utf8Bytes(u8"上次成功：从未")), std::string::npos) << list.out;
  CliRun json = Run({"--following", "--json"});
  EXPECT_NE(json.out.find(Utf8Bytes(u8"\"lastError\":\"无法读取书籍页面\"")), std::string::npos)
      << json.out;

  site_->Change([](demo::BookSettings* s) { s->countMarker = true; });
  EXPECT_EQ(Run({"--update"}).status, 0);
  EXPECT_NE(Run({"--following", "--json"}).out.find("\"lastError\":null"), std::string::npos);

  // Moved away: said, no request, nothing made where it was.
  const std::filesystem::path moved = temp_.path() / "moved";
  std::filesystem::rename(BookFolder(), moved);
  site_->Server().ClearRequests();
  CliRun gone = Run({"--update"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.out.find(Utf8Bytes(u8"：文件夹已移动或删除：")), std::string::npos) << gone.out;
  EXPECT_TRUE(site_->Server().Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(BookFolder()));
}

TEST_F(FollowTest, UsageErrorsOfTheFollowVerbs) {
  struct Row {
    std::vector<std::string> args;
    std::string says;
  };
  const Row rows[] = {
      {{"--update", "http://x/book/1.html"}, "--update checks every followed book"},
      {{"--following", "http://x/book/1.html"}, "--following lists every followed book"},
      {{"--unfollow", "http://x/book/1.html"}, "no followed book has the address or folder"},
      {{"--follow"}, "the book's address is missing"},
      {{"--follow", "--update", "http://x/book/1.html"}, "--follow and --update go one at a time"},
      {{"--follow", "--pause", "1-3", "http://x/book/1.html"}, "--follow takes --pause in whole"},
      {{"--follow-time", "8:00"}, "--follow-time takes HH:MM, 00:00 to 23:59, not \"8:00\""},
      {{"--follow-time", "24:00"}, "--follow-time takes HH:MM"},
      {{"--follow-time", "08:00", "http://x/book/1.html"}, "--follow-time sets the hour"},
      {{"--follow-time", "08:00", "--update"}, "--follow-time and --update go one at a time"},
      // A person's own check prints; only the scheduled one notifies.
      {{"--notify"}, "--notify goes with --update"},
      {{"--notify", "--following"}, "--notify goes with --update"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    CliRun run = Run(row.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("kestrin-cli: " + row.says, 0), 0u) << run.err;
  }
}

#ifndef _WIN32
std::string ReadText(const std::filesystem::path& path) { return ReadFile(path); }

// The daily check follows the list (Linux: the systemd user units, here in
// the test's own unit folder): the first follow links the timer, a new hour
// rewrites it, a follow puts back a link removed by hand, the last unfollow
// removes it; --following says the next check once.
TEST_F(FollowTest, TheDailyCheckFollowsTheListAndTheHour) {
  demo::BookSettings settings;
  settings.episodes = 2;
  settings.audioSize = 1024;
  StartSite(settings);
  const std::filesystem::path link = UnitFolder() / "timers.target.wants" / kScheduleTimerUnit;
  const std::filesystem::path timer = UnitFolder() / kScheduleTimerUnit;

  CliRun follow = Follow();
  ASSERT_EQ(follow.status, 0) << follow.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(ReadText(timer).find("\nOnCalendar=*-*-* 08:00:00\n"), std::string::npos);
  EXPECT_NE(ReadText(UnitFolder() / kScheduleServiceUnit)
                .find("\nExecStart=" + JoinPath(RunDirectory(), "kestrin-cli-testing") + " --update --notify\n"),
            std::string::npos);
  // Where it runs, when; where it cannot, why (the line differs by machine).
  EXPECT_NE(follow.out.find(Utf8Bytes(u8"自动检查")), std::string::npos) << follow.out;

  CliRun hour = Run({"--follow-time", "21:30"});
  EXPECT_EQ(hour.status, 0) << hour.err;
  EXPECT_EQ(hour.out.rfind(Utf8Bytes(u8"每天 21:30 检查关注的书\n"), 0), 0u) << hour.out;
  EXPECT_NE(ReadText(timer).find("\nOnCalendar=*-*-* 21:30:00\n"), std::string::npos);
  EXPECT_NE(ReadText(SettingsFolder() / "kestrin.ini").find("[follow]\ntime=21:30"), std::string::npos);

  CliRun list = Run({"--following"});
  EXPECT_EQ(Occurrences(list.out, Utf8Bytes(u8"自动检查")), 1) << list.out;

  std::filesystem::remove(link);  // systemctl --user disable, by hand
  ASSERT_EQ(Follow().status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(ReadText(timer).find("21:30:00"), std::string::npos);  // the hour kept

  CliRun unfollow = Run({"--unfollow", site_->BookUrl()});
  EXPECT_EQ(unfollow.status, 0) << unfollow.err;
  EXPECT_FALSE(std::filesystem::exists(link));
  EXPECT_FALSE(std::filesystem::exists(timer));
}

// The scheduled check's notices, received by a notification server of the
// test's own: one per book with new episodes, none when nothing is new and
// none from a person's own --update; a book failing for 3 days gets one.
TEST_F(FollowTest, TheScheduledCheckSendsANoticePerBookWithNewEpisodes) {
  demo::BookSettings settings;
  settings.episodes = 3;
  settings.audioSize = 1024;
  StartSite(settings);
  testsupport::FakeNotifications server;
  ASSERT_TRUE(server.Started());
  extraEnv_.push_back("DBUS_SESSION_BUS_ADDRESS=" + server.Address());
  ASSERT_EQ(Follow().status, 0);
  // A second book whose page is gone: its checks fail.
  const SettingsLocation following{SettingsFolder().string(), "following.ini"};
  FollowedBook gone;
  gone.address = site_->Server().Url("/book/976.html");
  gone.folder = (temp_.path() / "gone").string();
  gone.title = "gone";
  Text problem;
  ASSERT_TRUE(FollowBook(following, gone, &problem)) << problem;
  EXPECT_TRUE(server.Events().empty());  // following sends nothing

  const std::string notice = "Kestrin|0|kestrin|Kestrin|" + Title() +
                             Utf8Bytes(u8"：新增 2 集（第 4–5 集）|default,打开文件夹|desktop-entry=") +
                             KESTRIN_APPLICATION_ID "|-1";
  Grow(5);
  CliRun update = Run({"--update", "--notify"});
  EXPECT_EQ(update.status, 1) << update.err;  // the gone book
  EXPECT_EQ(server.Events(), std::vector<std::string>{notice});

  EXPECT_EQ(Run({"--update", "--notify"}).status, 1);  // nothing new; the gone book fails again
  Grow(6);
  EXPECT_EQ(Run({"--update"}).status, 1);  // new, but a person's own run: printed only
  EXPECT_EQ(server.Events(), std::vector<std::string>{notice});

  // The gone book has failed for 4 days: said once, then not again.
  ASSERT_TRUE(ChangeList(
      following,
      [&](FollowList* list) {
        FindFollowed(list, gone.address)->failingSince -= 4 * 24 * 3600;
        return true;
      },
      &problem));
  EXPECT_EQ(Run({"--update", "--notify"}).status, 1);
  EXPECT_EQ(Run({"--update", "--notify"}).status, 1);
  const std::vector<std::string> events = server.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].rfind(Utf8Bytes(u8"Kestrin|0|kestrin|Kestrin|gone：自 "), 0), 0u) << events[1];
  EXPECT_NE(events[1].find(Utf8Bytes(u8" 起检查一直失败（")), std::string::npos) << events[1];
}

// A book followed again after its failing run was said: the follow's
// first check ends that run, so the next failing run is said too.
TEST_F(FollowTest, AFollowMadeAgainAfterANoticedFailureGetsTheNextNotice) {
  demo::BookSettings settings;
  settings.episodes = 2;
  settings.audioSize = 1024;
  StartSite(settings);
  testsupport::FakeNotifications server;
  ASSERT_TRUE(server.Started());
  extraEnv_.push_back("DBUS_SESSION_BUS_ADDRESS=" + server.Address());
  ASSERT_EQ(Follow().status, 0);
  const SettingsLocation following{SettingsFolder().string(), "following.ini"};
  // Four days of failed checks, as the list would hold them.
  auto failForFourDays = [&] {
    site_->Change([](demo::BookSettings* s) { s->countMarker = false; });
    EXPECT_EQ(Run({"--update", "--notify"}).status, 1);
    Text problem;
    EXPECT_TRUE(ChangeList(
        following,
        [](FollowList* list) {
          list->books.at(0).failingSince -= 4 * 24 * 3600;
          return true;
        },
        &problem));
    EXPECT_EQ(Run({"--update", "--notify"}).status, 1);
  };
  failForFourDays();
  ASSERT_EQ(server.Events().size(), 1u) << "the failing run is said";

  site_->Change([](demo::BookSettings* s) { s->countMarker = true; });
  ASSERT_EQ(Follow().status, 0);
  FollowList list;
  Text problem;
  ASSERT_TRUE(LoadFollowList(following, &list, &problem));
  ASSERT_EQ(list.books.size(), 1u);
  EXPECT_FALSE(list.books[0].failureNoticed);
  EXPECT_EQ(list.books[0].failingSince, 0);

  failForFourDays();
  EXPECT_EQ(server.Events().size(), 2u) << "the next failing run is said too";
}
#endif

// Two checks at once (a scheduled one and a person's): one writer per book
// folder, so no audio is asked for twice, and both end cleanly.

TEST_F(FollowTest, TwoUpdatesAtOnceFetchNothingTwice) {
  demo::BookSettings settings;
  settings.episodes = 1;
  StartSite(settings);
  ASSERT_EQ(Follow().status, 0);
  site_->Change([](demo::BookSettings* s) {
    s->episodes = 3;
    s->faults[2] = EpisodeFault::kAudioSlow;  // about 1 MiB/s: 3 s of episode 2
    s->sizes[2] = 3 * 1024 * 1024;
  });
  TakeRequests();
  CliRun second;
  CliRun first = Run({"--update"}, [&](ChildProcess&) {
    for (int i = 0; i < 500 && site_->RequestsFor("/audio/975/2.m4a") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    second = Run({"--update"});
  });
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, Title() + Utf8Bytes(u8"：新增 2 集（第 2–3 集）\n"));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, Title() + Utf8Bytes(u8"：正在由另一个 Kestrin 下载，已跳过\n"));
  // The busy book cost the site nothing: one book page, each episode once.
  std::map<std::string, int> counts;
  for (const std::string& path : TakeRequests()) ++counts[path];
  const std::map<std::string, int> expected = {{"/book/975.html", 1},   {"/book/975/2.html", 1},
                                               {"/audio/975/2.m4a", 1}, {"/book/975/3.html", 1},
                                               {"/audio/975/3.m4a", 1}};
  EXPECT_EQ(counts, expected);
  ExpectWhole(3);
}

// A check killed outright loses no whole episode, keeps its list, and the
// next check completes the book.
TEST_F(FollowTest, AKilledCheckLosesNothingAndTheNextCompletesTheBook) {
  demo::BookSettings settings;
  settings.episodes = 1;
  StartSite(settings);
  ASSERT_EQ(Follow().status, 0);
  site_->Change([](demo::BookSettings* s) {
    s->episodes = 4;
    s->faults[3] = EpisodeFault::kAudioSlow;
    s->sizes[3] = 3 * 1024 * 1024;
  });
  CliRun killed = Run({"--update"}, [&](ChildProcess& cli) {
    for (int i = 0; i < 500 && site_->RequestsFor("/audio/975/3.m4a") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(cli.Send(StopKind::kKill));
  });
  EXPECT_NE(killed.status, 0);
  ExpectWhole(2);
  EXPECT_FALSE(std::filesystem::exists(BookFolder() / "3.m4a"));

  site_->Change([](demo::BookSettings* s) { s->faults.clear(); });
  CliRun next = Run({"--update"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, Title() + Utf8Bytes(u8"：新增 2 集（第 3–4 集）\n"));
  ExpectWhole(4);
}

// A list that cannot be read is set aside, said, and never written over.
TEST_F(FollowTest, ACorruptListIsKeptAside) {
  std::filesystem::create_directories(SettingsFolder());
  const std::string garbage = "[book1]\naddress=http://x/book/1.html\nthis is no line of a list\n";
  std::ofstream(SettingsFolder() / "following.ini", std::ios::binary) << garbage;
  CliRun list = Run({"--following"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.err.find(Utf8Bytes(u8"关注列表已损坏，已另存为 ")), std::string::npos) << list.err;
  EXPECT_EQ(ReadFile(SettingsFolder() / "following.ini.broken"), garbage);
  EXPECT_FALSE(std::filesystem::exists(SettingsFolder() / "following.ini"));
}

}  // namespace
}  // namespace kestrin
