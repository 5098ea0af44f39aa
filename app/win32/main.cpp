// kestrin.exe: the book download in its window.
#include <windows.h>

#include "app/win32/main_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return kestrin::RunMainWindow(kestrin::BookDownloadOptions());
}
