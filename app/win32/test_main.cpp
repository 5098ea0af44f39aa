// kestrin-test-window.exe: kestrin.exe as the window tests drive it. The
// shipped program reads no option; this variant takes the test's settings on
// its command line (app/test_variant_flags.h). The tests read the live window
// from outside, through tests/window_win32/window_probe.cpp.
#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "app/test_variant_flags.h"
#include "app/win32/main_window.h"
#include "host/text_encoding.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<kestrin::Text> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(kestrin::WideToTextLossy(argv[i]));
  LocalFree(argv);
  return kestrin::RunMainWindow(kestrin::ParseTestVariantFlags(args));
}
