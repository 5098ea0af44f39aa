// kestrin-test-window.exe: kestrin.exe for the window tests. The same window
// and job; the command line may point the episode pages at the test's own
// site and shorten the fixed delay, which the shipped program never allows.
//   kestrin-test-window.exe [--episode-prefix URL] [--fixed-delay-ms N]
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "app/win32/main_window.h"
#include "host/text_encoding.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  kestrin::BookDownloadOptions options;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv != nullptr && i + 1 < argc; i += 2) {
    std::wstring name = argv[i];
    if (name == L"--episode-prefix") {
      options.episodePrefix = kestrin::WideToTextLossy(argv[i + 1]);
    } else if (name == L"--fixed-delay-ms") {
      options.fixedDelayMs = static_cast<int>(std::wcstol(argv[i + 1], nullptr, 10));
    }
  }
  LocalFree(argv);
  return kestrin::RunMainWindow(options);
}
