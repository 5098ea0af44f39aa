// The Windows notices through a table of calls that records them: a balloon
// per notice on an icon of a hidden window, the click that opens its book's
// folder, every icon removed by the end of AwaitNoticeClicks.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop/notice_win32.h"
#include "host/text_encoding.h"
#include "text/utf8_bytes.h"

namespace kestrin {
namespace {

struct Call {
  DWORD message;
  UINT flags;
  HWND window;
  UINT id;
  std::string tip, title, body;  // UTF-8
  bool icon;
  int listedWindows;  // this process's top-level windows at the call
};

std::mutex gMutex;  // the window's thread removes icons and opens folders
std::vector<Call> gCalls;
std::vector<std::string> gOpened;
std::vector<std::string> gClickOn;  // bodies whose balloon is clicked as soon as shown
bool gRefuse = false;

// EnumWindows' callback: WINAPI, which a lambda is not on 32-bit Windows.
BOOL CALLBACK CountOwnWindow(HWND window, LPARAM data) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == GetCurrentProcessId()) ++*reinterpret_cast<int*>(data);
  return TRUE;
}

int ProcessWindows() {
  int count = 0;
  EnumWindows(CountOwnWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

BOOL WINAPI RecordNotifyIcon(DWORD message, PNOTIFYICONDATAW data) {
  std::lock_guard<std::mutex> lock(gMutex);
  const std::string body = WideToUtf8Lossy(data->szInfo);
  gCalls.push_back({message, data->uFlags, data->hWnd, data->uID, WideToUtf8Lossy(data->szTip),
                    WideToUtf8Lossy(data->szInfoTitle), body, data->hIcon != nullptr, ProcessWindows()});
  if (gRefuse) return FALSE;
  // The shell answers a click on the balloon with the icon's message.
  if (message == NIM_ADD) {
    for (const std::string& clicked : gClickOn) {
      if (clicked == body) {
        PostMessageW(data->hWnd, data->uCallbackMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, data->uID));
      }
    }
  }
  return TRUE;
}

bool RecordOpen(const Text& folder) {
  std::lock_guard<std::mutex> lock(gMutex);
  gOpened.push_back(TextToUtf8Lossy(folder));
  return true;
}

std::vector<Call> Calls(DWORD message) {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<Call> out;
  for (const Call& c : gCalls) {
    if (c.message == message) out.push_back(c);
  }
  return out;
}

Notice Book(const std::string& bodyUtf8, const std::string& folderUtf8) {
  Notice notice;
  notice.title = kNoticeTitle;
  Utf8ToText(bodyUtf8, &notice.body);
  Utf8ToText(folderUtf8, &notice.folder);
  return notice;
}

class NoticeWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    gOpened.clear();
    gClickOn.clear();
    gRefuse = false;
    NoticeCalls calls;
    calls.shellNotifyIcon = &RecordNotifyIcon;
    calls.openFolder = &RecordOpen;
    UseNoticeCalls(calls);
  }
  void TearDown() override {
    AwaitNoticeClicks(0);
    UseNoticeCalls(SystemNoticeCalls());
  }
};

TEST_F(NoticeWin32Test, ABalloonOnAHiddenIconThatIsRemovedAfterwards) {
  const std::string body = Utf8Bytes(u8"三体：新增 3 集（第 501–503 集）");
  ASSERT_TRUE(SendNotice(Book(body, Utf8Bytes(u8R"(C:\有声书\三体)"))));
  AwaitNoticeClicks(200);
  const std::vector<Call> added = Calls(NIM_ADD);
  ASSERT_EQ(added.size(), 1u);
  const Call& add = added[0];
  EXPECT_EQ(add.flags & (NIF_INFO | NIF_ICON | NIF_MESSAGE), static_cast<UINT>(NIF_INFO | NIF_ICON | NIF_MESSAGE));
  EXPECT_EQ(add.title, "Kestrin");
  EXPECT_EQ(add.tip, "Kestrin");
  EXPECT_EQ(add.body, body);
  EXPECT_TRUE(add.icon);
  EXPECT_EQ(add.listedWindows, 0) << "the notice's window is listed (it could be shown)";
  EXPECT_EQ(Calls(NIM_SETVERSION).size(), 1u);
  // The same icon goes, and its window with it: nothing is left on screen.
  const std::vector<Call> removed = Calls(NIM_DELETE);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].window, add.window);
  EXPECT_EQ(removed[0].id, add.id);
  EXPECT_FALSE(IsWindow(add.window));
  EXPECT_TRUE(gOpened.empty()) << "opened a folder without a click";
}

// Each book its own icon: the click on one opens that book's folder and ends
// the wait only once every balloon is done.
TEST_F(NoticeWin32Test, AClickOpensItsOwnBooksFolder) {
  gClickOn = {"B: 1", "C: 1"};
  const ULONGLONG start = GetTickCount64();
  ASSERT_TRUE(SendNotice(Book("B: 1", R"(C:\books\B)")));
  ASSERT_TRUE(SendNotice(Book("C: 1", R"(C:\books\C)")));
  AwaitNoticeClicks(120000);  // clicks that went unheard would hold the test this long
  EXPECT_LT(GetTickCount64() - start, 60000u);
  EXPECT_EQ(gOpened, (std::vector<std::string>{R"(C:\books\B)", R"(C:\books\C)"}));
  const std::vector<Call> added = Calls(NIM_ADD);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_NE(added[0].id, added[1].id);
  EXPECT_EQ(Calls(NIM_DELETE).size(), 2u);

  // An unclicked balloon's icon stays until the wait ends, and then goes
  // without opening anything; one without a folder opens nothing either.
  gOpened.clear();
  gClickOn = {"bare"};
  ASSERT_TRUE(SendNotice(Book("D: 1", R"(C:\books\D)")));
  ASSERT_TRUE(SendNotice(Book("bare", "")));
  AwaitNoticeClicks(300);
  EXPECT_TRUE(gOpened.empty());
  EXPECT_EQ(Calls(NIM_DELETE).size(), 4u);
}

TEST_F(NoticeWin32Test, ARefusedIconIsReportedAndNothingIsAwaited) {
  gRefuse = true;
  EXPECT_FALSE(SendNotice(Book("x", R"(C:\x)")));
  const ULONGLONG start = GetTickCount64();
  AwaitNoticeClicks(120000);
  EXPECT_LT(GetTickCount64() - start, 60000u);
  EXPECT_EQ(Calls(NIM_ADD).size(), 1u);
  EXPECT_TRUE(Calls(NIM_DELETE).empty());
  // Nothing sent at all: at once too.
  AwaitNoticeClicks(120000);
  EXPECT_LT(GetTickCount64() - start, 60000u);
}

// The balloon holds 255 characters; a longer line is cut, not refused.
TEST_F(NoticeWin32Test, ALongLineIsCutToTheBalloon) {
  ASSERT_TRUE(SendNotice(Book(std::string(400, 'a'), "")));
  AwaitNoticeClicks(0);
  ASSERT_EQ(Calls(NIM_ADD).size(), 1u);
  EXPECT_EQ(Calls(NIM_ADD)[0].body, std::string(255, 'a'));
}

}  // namespace
}  // namespace kestrin
