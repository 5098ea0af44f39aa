// kestrin.exe --update: the daily check without a window, against the demo
// site in this process, with the notices recorded; and the shipped program
// run as the task runs it.
#include "app/win32/unattended_update.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/files.h"
#include "desktop/notice_win32.h"
#include "host/run_directory.h"
#include "host/text_encoding.h"
#include "job/followed_books.h"
#include "tests/support/temp_folder.h"
#include "text/utf8_bytes.h"
#include "tools/demo_site/demo_book.h"

namespace kestrin {
namespace {

std::vector<std::string> gNotices;  // the balloons' lines, UTF-8
int gWindowsAtNotice = 0;           // this process's top-level windows when one was shown

struct WindowCount {
  DWORD process;
  int windows;
};

// EnumWindows' callback: WINAPI, which a lambda is not on 32-bit Windows.
BOOL CALLBACK CountWindowOf(HWND window, LPARAM data) {
  auto* count = reinterpret_cast<WindowCount*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == count->process) ++count->windows;
  return TRUE;
}

int ProcessWindows(DWORD process) {
  WindowCount count{process, 0};
  EnumWindows(CountWindowOf, reinterpret_cast<LPARAM>(&count));
  return count.windows;
}

BOOL WINAPI RecordNotifyIcon(DWORD message, PNOTIFYICONDATAW data) {
  if (message == NIM_ADD) {
    gNotices.push_back(WideToUtf8Lossy(data->szInfo));
    gWindowsAtNotice += ProcessWindows(GetCurrentProcessId());
    // The balloon closes by itself, unclicked.
    PostMessageW(data->hWnd, data->uCallbackMessage, 0, MAKELPARAM(NIN_BALLOONTIMEOUT, data->uID));
  }
  return TRUE;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class UnattendedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotices.clear();
    gWindowsAtNotice = 0;
    NoticeCalls calls;
    calls.shellNotifyIcon = &RecordNotifyIcon;
    calls.openFolder = [](const Text&) { return true; };
    UseNoticeCalls(calls);
    site_ = std::make_unique<demo::DemoSite>(demo::BookSettings{});
    ASSERT_TRUE(site_->Started());
    std::filesystem::create_directories(temp_.path() / "config");
    update_.settings = {(temp_.path() / "config").string(), "kestrin.ini"};
    update_.logFolder = (temp_.path() / "log").string();
    update_.check.base.episodePrefix = site_->EpisodePrefix();
    update_.check.base.fixedDelayMs = 0;
    update_.check.base.retryDelayMs = 10;
    update_.check.now = [this] { return now_; };
  }
  void TearDown() override { UseNoticeCalls(SystemNoticeCalls()); }

  SettingsLocation Following() const { return {update_.settings.folder, "following.ini"}; }
  std::string Log() const { return ReadFile(temp_.path() / "log" / "update.log"); }

  TempFolder temp_;
  std::unique_ptr<demo::DemoSite> site_;
  UnattendedUpdate update_;
  std::int64_t now_ = 1'800'000'000;
};

// A book with news gets one notice, a book failing for 3 days one saying
// since when; the next check, with nothing new and the failure told, none.
TEST_F(UnattendedUpdateTest, ANoticePerBookThatEarnsOneAndTheLinesInTheLog) {
  FollowedBook news;
  news.address = site_->BookUrl();
  news.folder = (temp_.path() / "books" / "news").string();
  news.pauseSeconds = 0;
  std::filesystem::create_directories(temp_.path() / "books" / "news");
  FollowedBook gone;
  gone.address = site_->BookUrl() + "?gone";
  gone.folder = (temp_.path() / "books" / "gone").string();  // moved away by its reader
  gone.title = "Gone";
  gone.failingSince = now_ - 4 * 24 * 3600;
  gone.lastError = "x";
  Text problem;
  ASSERT_TRUE(FollowBook(Following(), news, &problem)) << problem;
  ASSERT_TRUE(FollowBook(Following(), gone, &problem)) << problem;

  EXPECT_EQ(RunUnattendedUpdate(update_), 1);  // the gone book failed
  ASSERT_EQ(gNotices.size(), 2u);
  const std::string title = site_->Settings().titleUtf8;  // the check learns it from the page
  EXPECT_EQ(gNotices[0], title + Utf8Bytes(u8"：新增 3 集（第 1–3 集）"));
  EXPECT_TRUE(Contains(gNotices[1], "Gone")) << gNotices[1];
  EXPECT_EQ(gWindowsAtNotice, 0) << "a window was made for the check";
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(std::filesystem::exists(temp_.path() / "books" / "news" / (std::to_string(n) + ".m4a")));
  }
  std::string log = Log();
  EXPECT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u) << "no UTF-8 mark at the start";
  EXPECT_TRUE(Contains(log, title + Utf8Bytes(u8"：新增 3 集（第 1–3 集）"))) << log;
  EXPECT_TRUE(Contains(log, Utf8Bytes(u8"Gone：文件夹已移动或删除"))) << log;

  FollowList list;
  ASSERT_TRUE(LoadFollowList(Following(), &list, &problem));
  ASSERT_NE(FindFollowed(&list, gone.address), nullptr);
  EXPECT_TRUE(FindFollowed(&list, gone.address)->failureNoticed);

  now_ += 24 * 3600;
  gNotices.clear();
  RunUnattendedUpdate(update_);
  EXPECT_TRUE(gNotices.empty()) << gNotices.front();
  log = Log();
  EXPECT_TRUE(Contains(log, title + Utf8Bytes(u8"：没有新集"))) << log;
  EXPECT_TRUE(Contains(log, title + Utf8Bytes(u8"：新增 3 集"))) << "the check before was dropped";
  EXPECT_EQ(log.find("\xEF\xBB\xBF", 1), std::string::npos) << "a second mark in the middle";
  EXPECT_EQ(ProcessWindows(GetCurrentProcessId()), 0);
}

TEST_F(UnattendedUpdateTest, ALogPastItsLimitIsSetAsideAsTheOlderOne) {
  std::filesystem::create_directories(temp_.path() / "log");
  const std::string old(static_cast<std::size_t>(kUpdateLogLimit) + 1, 'o');
  std::ofstream(temp_.path() / "log" / "update.log", std::ios::binary) << old;
  std::ofstream(temp_.path() / "log" / "update.log.1", std::ios::binary) << "older still";

  EXPECT_EQ(RunUnattendedUpdate(update_), 0);
  EXPECT_EQ(ReadFile(temp_.path() / "log" / "update.log.1"), old);
  const std::string log = Log();
  EXPECT_LT(log.size(), 1000u);
  EXPECT_TRUE(Contains(log, Utf8Bytes(u8"没有关注的书"))) << log;

  // Below the limit, a check adds to the same file.
  EXPECT_EQ(RunUnattendedUpdate(update_), 0);
  EXPECT_GT(Log().size(), log.size());
  EXPECT_EQ(ReadFile(temp_.path() / "log" / "update.log.1"), old);
}

// The shipped program as the task starts it: a GUI-subsystem program (no
// console comes up), no window, its lines in %LOCALAPPDATA%\Kestrin.
TEST_F(UnattendedUpdateTest, KestrinExeUpdateShowsNothingAndWritesItsLog) {
  const Text program = JoinPath(RunDirectory(), "kestrin.exe");
  const std::string image = ReadFile(std::filesystem::path(program));
  ASSERT_GT(image.size(), 0x200u) << program;
  const std::uint32_t pe = *reinterpret_cast<const std::uint32_t*>(image.data() + 0x3C);
  ASSERT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0);
  // The optional header follows the 20-byte file header; Subsystem is at 68 in it.
  const std::uint16_t subsystem = *reinterpret_cast<const std::uint16_t*>(image.data() + pe + 24 + 68);
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  const Text logPath = JoinPath(UpdateLogFolder(), kUpdateLogName);
  std::wstring wideLog;
  ASSERT_TRUE(TextToWide(logPath, &wideLog));
  DeleteFileW(wideLog.c_str());
  std::wstring command;
  ASSERT_TRUE(TextToWide(ConcatText("\"", program, "\" --update"), &command));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  int windows = 0;
  while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
    windows += ProcessWindows(process.dwProcessId);
  }
  DWORD status = 99;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(windows, 0);
  EXPECT_LE(status, 1u);
  std::string log;
  if (FILE* file = _wfopen(wideLog.c_str(), L"rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) log.append(buffer, n);
    std::fclose(file);
  }
  EXPECT_TRUE(Contains(log, Utf8Bytes(u8"开始检查关注的书"))) << log;
}

}  // namespace
}  // namespace kestrin
