#include <windows.h>

#include <shellapi.h>

#include <atomic>

#include "cli/console.h"
#include "host/text_encoding.h"

namespace kestrin::cli {
namespace {
std::function<void()>* gOnStop = nullptr;
std::atomic<int> gStops{0};

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  if (gStops++ > 0) ExitProcess(130);  // asked twice: do not wait any longer
  if (gOnStop != nullptr) (*gOnStop)();
  // Closing the console ends the process when this returns: give the run a
  // moment to remove its .part file.
  if (type == CTRL_CLOSE_EVENT) Sleep(2000);
  return TRUE;
}
}  // namespace

std::vector<std::string> Utf8Arguments(int, char**) {
  // The narrow argv is in the ANSI code page: take the wide command line.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(WideToUtf8Lossy(wide[i]));
  LocalFree(wide);
  return args;
}

void PrepareConsole() {
  // Only a console needs telling; redirected output is written as UTF-8 bytes anyway.
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
      GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    SetConsoleOutputCP(CP_UTF8);
  }
}

void WriteText(std::FILE* stream, const std::string& utf8) {
  HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (utf8.empty() || !GetConsoleMode(h, &mode)) {  // a pipe or a file: UTF-8 bytes
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
    return;
  }
  std::fflush(stream);  // whatever the C runtime still holds goes first
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    if (!WriteConsoleW(h, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written,
                       nullptr) ||
        written == 0) {
      break;
    }
    done += written;
  }
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void InstallStopHandler(std::function<void()> onStop) {
  gOnStop = new std::function<void()>(std::move(onStop));  // lives as long as the process
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace kestrin::cli
