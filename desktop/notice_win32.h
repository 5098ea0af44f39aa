// The Windows notice's system calls as a table: kestrin.exe passes the
// system's, the tests their own, which record them (wine's notification
// area shows little worth judging).
#pragma once

#include <windows.h>

#include <shellapi.h>

#include "desktop/notice.h"

namespace kestrin {

struct NoticeCalls {
  BOOL(WINAPI* shellNotifyIcon)(DWORD message, PNOTIFYICONDATAW data) = nullptr;
  bool (*openFolder)(const Text& folder) = nullptr;
};

NoticeCalls SystemNoticeCalls();

// SendNotice's calls from now on, for the whole process (a recorder). Set
// while no notice is open (before the first, or after AwaitNoticeClicks).
void UseNoticeCalls(const NoticeCalls& calls);

}  // namespace kestrin
