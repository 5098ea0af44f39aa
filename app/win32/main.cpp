// kestrin.exe: the book download in its window; with --update, the daily
// check of the followed books that the scheduled task runs, without any
// window.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>

#include "app/win32/main_window.h"
#include "app/win32/unattended_update.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool update = argv != nullptr && argc == 2 && std::wcscmp(argv[1], L"--update") == 0;
  LocalFree(argv);
  if (update) return kestrin::RunUnattendedUpdate({});
  return kestrin::RunMainWindow(kestrin::BookDownloadOptions());
}
