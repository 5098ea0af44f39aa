// The Windows notice's system calls as a table: kestrin.exe passes the
// system's, the test variant and the tests their own, which record them
// (wine's notification area shows little worth judging).
#pragma once

#include <windows.h>

#include <shellapi.h>

#include "host/notice.h"

namespace kestrin {

// The message a notice's icon sends its window (Shell_NotifyIconW's
// uCallbackMessage); a recorder posts it to play a click.
inline constexpr UINT kNoticeCallbackMessage = WM_APP + 0x4E;

struct NoticeCalls {
  BOOL(WINAPI* shellNotifyIcon)(DWORD message, PNOTIFYICONDATAW data) = nullptr;
  bool (*openFolder)(const Text& folder) = nullptr;
  // How long the balloon's icon stays for a click before it is removed.
  DWORD clickWaitMs = 0;
};

NoticeCalls SystemNoticeCalls();

// SendNotice's calls from now on, for the whole process (the test variant's
// recorder). Set before the first notice.
void UseNoticeCalls(const NoticeCalls& calls);

// One notice through the given calls.
bool SendNoticeThrough(const Notice& notice, const NoticeCalls& calls);

}  // namespace kestrin
