/*
 * Runs the child with CreateProcessW. Start turns the UTF-8 program, arguments and environment
 * into UTF-16, joins the arguments into one quoted command line, and appends the extra entries to
 * a copy of this process's environment block. It hands the child inheritable handles for NUL and
 * the two files. process_ holds the process handle, -1 when nothing runs, and Wait blocks, reads
 * the exit code and closes that handle. Send ends the child with TerminateProcess or starts the
 * system's Ctrl-C routine inside it.
 */
#include <windows.h>

#include "tests/support/child_process.h"

namespace kestrin::testsupport {
namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call measures the UTF-16 length and the second fills a buffer of that size; an empty
  // string returns before either call.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote (and before the closing quote) doubled.
std::wstring Quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE OpenInheritable(const std::wstring& path, bool write) {
  // bInheritHandle is TRUE so these handles pass to the child, which CreateProcessW allows because
  // its own inherit argument is TRUE as well.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (process_ == -1) return;
  TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
  Wait();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const std::string& outPath,
                         const std::string& errPath) {
  std::wstring command = Quoted(Wide(program));
  for (const std::string& a : args) command += L" " + Quoted(Wide(a));

  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* e = strings; *e != L'\0'; e += wcslen(e) + 1)
      block.append(e).push_back(L'\0');
    FreeEnvironmentStringsW(strings);
  }
  for (const std::string& e : environment) block.append(Wide(e)).push_back(L'\0');
  // Each entry ends in a NUL, and this extra NUL ends the whole block.
  block.push_back(L'\0');

  HANDLE in = OpenInheritable(L"NUL", false);
  HANDLE out = OpenInheritable(Wide(outPath), true);
  HANDLE err = OpenInheritable(Wide(errPath), true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // No process group of its own: that would make the child ignore Ctrl-C.
  BOOL started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                 err != INVALID_HANDLE_VALUE &&
                 CreateProcessW(Wide(program).c_str(), command.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
  // The child holds its own inherited copies by now, so the parent closes its handles whether or
  // not the start worked.
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return false;
  // Only the process handle is kept; the thread handle is not needed.
  CloseHandle(info.hThread);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  id_ = info.dwProcessId;
  return true;
}

int ChildProcess::Wait() {
  if (process_ == -1) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(process_);
  process_ = -1;
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return static_cast<int>(code);
}

bool ChildProcess::Send(StopKind kind) {
  if (process_ == -1 || kind == StopKind::kTerminate) return false;
  // 137 matches the 128 + SIGKILL status that the POSIX build reports for a kill.
  if (kind == StopKind::kKill) return TerminateProcess(reinterpret_cast<HANDLE>(process_), 137) != 0;
  // Ctrl-C as the system delivers it: a new thread of the child runs the
  // control routine, which calls the handlers the child installed. Sent this
  // way it reaches the child alone, console or none (wine's test console
  // takes no GenerateConsoleCtrlEvent).
  FARPROC routine = nullptr;
  // The address found in this process is used as the thread start in the child, which relies on
  // these system libraries being mapped at the same address in both.
  for (const wchar_t* module : {L"kernelbase.dll", L"kernel32.dll"}) {
    HMODULE h = GetModuleHandleW(module);
    if (routine == nullptr && h != nullptr) routine = GetProcAddress(h, "CtrlRoutine");
  }
  if (routine == nullptr) return false;
  HANDLE thread = CreateRemoteThread(
      reinterpret_cast<HANDLE>(process_), nullptr, 0,
      reinterpret_cast<LPTHREAD_START_ROUTINE>(routine),
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(CTRL_C_EVENT)), 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

}  // namespace kestrin::testsupport
