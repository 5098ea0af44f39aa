// kestrin.exe: the book download in its window; with --update, the daily
// check of the followed books that the scheduled task runs, without any
// window; with --serve, the phone feed's server that its logon task runs,
// again without a window; with --unschedule (the uninstaller's), its task and the phone
// feed's removed.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>

#include "app/win32/main_window.h"
#include "app/win32/unattended_update.h"
#include "desktop/user_schedule.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* task = argv != nullptr && argc == 2 ? argv[1] : L"";
  const bool update = std::wcscmp(task, L"--update") == 0;
  const bool unschedule = std::wcscmp(task, L"--unschedule") == 0;
  const bool serve = std::wcscmp(task, L"--serve") == 0;
  LocalFree(argv);
  if (update) return kestrin::RunUnattendedUpdate({});
  if (serve) return kestrin::RunUnattendedServe({});
  if (unschedule) {
    // The daily check's task and the phone feed's both go with the program.
    const bool daily = kestrin::SyncUserSchedule(false, {}).present;
    const bool feed = kestrin::RemoveFeedSchedule().present;
    return daily || feed ? 1 : 0;
  }
  return kestrin::RunMainWindow(kestrin::BookDownloadOptions());
}
