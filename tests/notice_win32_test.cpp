// The Windows notice through a table of calls that records them: the balloon
// on a hidden window's icon, the click that opens the folder, the icon
// removed afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/notice_win32.h"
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
};

std::vector<Call> gCalls;
std::vector<std::string> gOpened;
bool gClick = false;
bool gRefuse = false;

BOOL WINAPI RecordNotifyIcon(DWORD message, PNOTIFYICONDATAW data) {
  gCalls.push_back({message, data->uFlags, data->hWnd, data->uID, WideToUtf8Lossy(data->szTip),
                    WideToUtf8Lossy(data->szInfoTitle), WideToUtf8Lossy(data->szInfo),
                    data->hIcon != nullptr});
  if (gRefuse) return FALSE;
  // The shell answers a click on the balloon with the icon's message.
  if (message == NIM_ADD && gClick) {
    PostMessageW(data->hWnd, data->uCallbackMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, data->uID));
  }
  return TRUE;
}

bool RecordOpen(const Text& folder) {
  gOpened.push_back(TextToUtf8Lossy(folder));
  return true;
}

class NoticeWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    gOpened.clear();
    gClick = gRefuse = false;
    calls_.shellNotifyIcon = &RecordNotifyIcon;
    calls_.openFolder = &RecordOpen;
    calls_.clickWaitMs = 200;
  }
  static Notice Book(const std::string& bodyUtf8) {
    Notice notice;
    notice.title = kNoticeTitle;
    Utf8ToText(bodyUtf8, &notice.body);
    Utf8ToText(Utf8Bytes(u8R"(C:\有声书\三体)"), &notice.folder);
    return notice;
  }
  NoticeCalls calls_;
};

TEST_F(NoticeWin32Test, ABalloonOnAHiddenIconThatIsRemovedAfterwards) {
  const std::string body = Utf8Bytes(u8"三体：新增 3 集（第 501–503 集）");
  ASSERT_TRUE(SendNoticeThrough(Book(body), calls_));
  ASSERT_EQ(gCalls.size(), 3u);
  const Call& add = gCalls[0];
  EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(add.flags & (NIF_INFO | NIF_ICON | NIF_MESSAGE), static_cast<UINT>(NIF_INFO | NIF_ICON | NIF_MESSAGE));
  EXPECT_EQ(add.title, "Kestrin");
  EXPECT_EQ(add.tip, "Kestrin");
  EXPECT_EQ(add.body, body);
  EXPECT_TRUE(add.icon);
  EXPECT_EQ(gCalls[1].message, static_cast<DWORD>(NIM_SETVERSION));
  // The same icon goes, and its window with it: nothing is left on screen.
  const Call& remove = gCalls[2];
  EXPECT_EQ(remove.message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(remove.window, add.window);
  EXPECT_EQ(remove.id, add.id);
  EXPECT_FALSE(IsWindow(add.window));
  EXPECT_TRUE(gOpened.empty()) << "opened a folder without a click";
}

TEST_F(NoticeWin32Test, AClickOpensTheBooksFolderAndEndsTheWait) {
  gClick = true;
  calls_.clickWaitMs = 120000;  // a click that went unheard would hold the test this long
  const ULONGLONG start = GetTickCount64();
  ASSERT_TRUE(SendNoticeThrough(Book(Utf8Bytes(u8"三体：新增 1 集（第 504 集）")), calls_));
  EXPECT_LT(GetTickCount64() - start, 60000u);
  ASSERT_EQ(gOpened.size(), 1u);
  EXPECT_EQ(gOpened[0], Utf8Bytes(u8R"(C:\有声书\三体)"));
  ASSERT_FALSE(gCalls.empty());
  EXPECT_EQ(gCalls.back().message, static_cast<DWORD>(NIM_DELETE));

  // A notice without a folder has nothing to open.
  gOpened.clear();
  Notice bare = Book("x");
  bare.folder.clear();
  SendNoticeThrough(bare, calls_);
  EXPECT_TRUE(gOpened.empty());
}

TEST_F(NoticeWin32Test, ARefusedIconIsReportedAndNotRemoved) {
  gRefuse = true;
  EXPECT_FALSE(SendNoticeThrough(Book("x"), calls_));
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].message, static_cast<DWORD>(NIM_ADD));
}

// The balloon holds 255 characters; a longer line is cut, not refused.
TEST_F(NoticeWin32Test, ALongLineIsCutToTheBalloon) {
  const std::string body(400, 'a');
  ASSERT_TRUE(SendNoticeThrough(Book(body), calls_));
  EXPECT_EQ(gCalls[0].body, std::string(255, 'a'));
}

// SendNotice goes through the calls set for the process.
TEST_F(NoticeWin32Test, SendNoticeUsesTheCallsSetForTheProcess) {
  UseNoticeCalls(calls_);
  EXPECT_TRUE(SendNotice(Book("x")));
  EXPECT_EQ(gCalls.size(), 3u);
  UseNoticeCalls(SystemNoticeCalls());
}

}  // namespace
}  // namespace kestrin
