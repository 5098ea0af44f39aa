// kestrin-test-window.exe: kestrin.exe as the window tests drive it. The
// shipped program reads no option; this variant takes the test's settings on
// its command line (app/test_variant_flags.h). The tests read the live window
// from outside, through tests/window_win32/window_probe.cpp, and what a run
// asked of the system from the log this variant writes:
//
//   --system-log PATH   each power, flash and task-bar call, one line each
//                       (UTF-8), instead of making it: wine shows none of them
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/test_variant_flags.h"
#include "app/win32/main_window.h"
#include "app/win32/download_system_calls.h"
#include "host/text_encoding.h"

namespace {

std::wstring gLogPath;
std::mutex gLogMutex;  // the execution state is kept on a thread of its own

void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (FILE* log = _wfopen(gLogPath.c_str(), L"ab")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
}

std::string Utf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  if (!out.empty()) out.pop_back();  // the terminating zero
  return out;
}

HANDLE const kRequest = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x4b1d));

const char* RequestType(POWER_REQUEST_TYPE type) {
  return type == PowerRequestSystemRequired ? "SystemRequired" : "other";
}

HANDLE WINAPI RecordCreateRequest(PREASON_CONTEXT context) {
  const bool simple = (context->Flags & POWER_REQUEST_CONTEXT_SIMPLE_STRING) != 0;
  Log("PowerCreateRequest(" + (simple ? Utf8(context->Reason.SimpleReasonString) : "?") + ")");
  return kRequest;
}
BOOL WINAPI RecordSetRequest(HANDLE request, POWER_REQUEST_TYPE type) {
  Log(std::string("PowerSetRequest(") + (request == kRequest ? "request, " : "?, ") +
      RequestType(type) + ")");
  return TRUE;
}
BOOL WINAPI RecordClearRequest(HANDLE request, POWER_REQUEST_TYPE type) {
  Log(std::string("PowerClearRequest(") + (request == kRequest ? "request, " : "?, ") +
      RequestType(type) + ")");
  return TRUE;
}
BOOL WINAPI RecordCloseHandle(HANDLE handle) {
  Log(std::string("CloseHandle(") + (handle == kRequest ? "request" : "?") + ")");
  return TRUE;
}
EXECUTION_STATE WINAPI RecordExecutionState(EXECUTION_STATE state) {
  std::string flags = (state & ES_CONTINUOUS) ? "CONTINUOUS" : "";
  if (state & ES_SYSTEM_REQUIRED) flags += "|SYSTEM_REQUIRED";
  Log("SetThreadExecutionState(" + flags + ")");
  return ES_CONTINUOUS;
}
BOOL WINAPI RecordFlash(PFLASHWINFO info) {
  std::string flags = (info->dwFlags & FLASHW_ALL) == FLASHW_ALL ? "ALL" : "?";
  if (info->dwFlags & FLASHW_TIMERNOFG) flags += "|TIMERNOFG";
  Log("FlashWindowEx(" + flags + ")");
  return TRUE;
}
HRESULT RecordProgressState(HWND, TBPFLAG state) {
  const char* name = state == TBPF_NOPROGRESS      ? "NOPROGRESS"
                     : state == TBPF_INDETERMINATE ? "INDETERMINATE"
                     : state == TBPF_NORMAL        ? "NORMAL"
                     : state == TBPF_ERROR         ? "ERROR"
                     : state == TBPF_PAUSED        ? "PAUSED"
                                                   : "?";
  Log(std::string("SetProgressState(") + name + ")");
  return S_OK;
}
HRESULT RecordProgressValue(HWND, ULONGLONG done, ULONGLONG total) {
  Log("SetProgressValue(" + std::to_string(done) + "/" + std::to_string(total) + ")");
  return S_OK;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<kestrin::Text> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--system-log" && i + 1 < argc) gLogPath = argv[i + 1];
    args.push_back(kestrin::WideToTextLossy(argv[i]));
  }
  LocalFree(argv);
  kestrin::DownloadSystemCalls calls = kestrin::SystemDownloadCalls();
  if (!gLogPath.empty()) {
    calls.power.powerCreateRequest = &RecordCreateRequest;
    calls.power.powerSetRequest = &RecordSetRequest;
    calls.power.powerClearRequest = &RecordClearRequest;
    calls.power.closeHandle = &RecordCloseHandle;
    calls.power.setThreadExecutionState = &RecordExecutionState;
    calls.flashWindowEx = &RecordFlash;
    calls.setProgressState = &RecordProgressState;
    calls.setProgressValue = &RecordProgressValue;
  }
  const kestrin::TestVariantFlags flags = kestrin::ParseTestVariantFlags(args);
  return kestrin::RunMainWindow(flags.job, {}, calls, flags.options);
}
