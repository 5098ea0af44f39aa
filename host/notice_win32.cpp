// Notices on Windows: a balloon on a notification-area icon of a hidden
// window, which Windows 10 and later show as a toast. The icon stays a few
// seconds for a click (which opens the book's folder) and is removed after.
#include "host/notice_win32.h"

#include <mutex>
#include <string>

#include "host/open_folder.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

// Long enough to read a line and click it; an unattended run with several
// books waits this long once per book.
constexpr DWORD kClickWaitMs = 8000;

constexpr wchar_t kWindowClass[] = L"KestrinNoticeWindow";

struct Waiting {
  bool clicked = false;
  bool gone = false;  // the balloon timed out or was closed
};

LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kNoticeCallbackMessage) {
    auto* waiting = reinterpret_cast<Waiting*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // NOTIFYICON_VERSION_4 puts the event in the low word; older shells
    // send it as lParam itself, which fits there too.
    const UINT event = LOWORD(lParam);
    if (waiting != nullptr) {
      if (event == NIN_BALLOONUSERCLICK) waiting->clicked = true;
      if (event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONHIDE) waiting->gone = true;
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The program's own icon (its first icon resource; *owned: to be
// destroyed), else the system's shared one.
HICON ProgramIcon(int size, bool* owned) {
  *owned = false;
  HMODULE module = GetModuleHandleW(nullptr);
  LPWSTR first = nullptr;
  EnumResourceNamesW(
      module, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
        *reinterpret_cast<LPWSTR*>(found) = name;  // names of this module live as long as it
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&first));
  if (first != nullptr) {
    if (auto icon = static_cast<HICON>(LoadImageW(module, first, IMAGE_ICON, size, size, 0))) {
      *owned = true;
      return icon;
    }
  }
  return LoadIconW(nullptr, IDI_APPLICATION);
}

// At most `capacity - 1` UTF-16 units, not ending in half a pair.
void CopyCut(const std::wstring& text, wchar_t* out, size_t capacity) {
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  if (n > 0 && n < text.size() && IS_HIGH_SURROGATE(text[n - 1])) --n;
  text.copy(out, n);
  out[n] = L'\0';
}

std::mutex gCallsMutex;
NoticeCalls gCalls = SystemNoticeCalls();

}  // namespace

NoticeCalls SystemNoticeCalls() {
  NoticeCalls calls;
  calls.shellNotifyIcon = &Shell_NotifyIconW;
  calls.openFolder = &OpenFolder;
  calls.clickWaitMs = kClickWaitMs;
  return calls;
}

void UseNoticeCalls(const NoticeCalls& calls) {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  gCalls = calls;
}

bool SendNotice(const Notice& notice) {
  NoticeCalls calls;
  {
    std::lock_guard<std::mutex> lock(gCallsMutex);
    calls = gCalls;
  }
  return SendNoticeThrough(notice, calls);
}

bool SendNoticeThrough(const Notice& notice, const NoticeCalls& calls) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW kind = {};
  kind.cbSize = sizeof kind;
  kind.lpfnWndProc = &NoticeProc;
  kind.hInstance = instance;
  kind.lpszClassName = kWindowClass;
  RegisterClassExW(&kind);  // fails harmlessly once registered
  // A message-only window: it receives the icon's messages and is never
  // shown, listed or given a task-bar button.
  HWND window = CreateWindowExW(0, kWindowClass, L"Kestrin", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, instance, nullptr);
  if (window == nullptr) return false;
  Waiting waiting;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&waiting));

  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  data.uCallbackMessage = kNoticeCallbackMessage;
  bool ownIcon = false, ownBalloonIcon = false;
  data.hIcon = ProgramIcon(GetSystemMetrics(SM_CXSMICON), &ownIcon);
  data.hBalloonIcon = ProgramIcon(GetSystemMetrics(SM_CXICON), &ownBalloonIcon);
  CopyCut(TextToWideLossy(notice.title), data.szTip, ARRAYSIZE(data.szTip));
  CopyCut(TextToWideLossy(notice.title), data.szInfoTitle, ARRAYSIZE(data.szInfoTitle));
  CopyCut(TextToWideLossy(notice.body), data.szInfo, ARRAYSIZE(data.szInfo));
  // The program's icon in the balloon; kept back while the user is new to
  // the machine or in full screen, as the system decides.
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON | NIIF_RESPECT_QUIET_TIME;
  bool shown = calls.shellNotifyIcon(NIM_ADD, &data) != FALSE;
  if (shown) {
    data.uVersion = NOTIFYICON_VERSION_4;
    calls.shellNotifyIcon(NIM_SETVERSION, &data);
    // Wait for a click, the balloon's end or the time allowed, whichever
    // comes first.
    const ULONGLONG deadline = GetTickCount64() + calls.clickWaitMs;
    for (;;) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (waiting.clicked || waiting.gone) break;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
    if (waiting.clicked && !notice.folder.empty() && calls.openFolder) calls.openFolder(notice.folder);
    NOTIFYICONDATAW remove = {};
    remove.cbSize = sizeof remove;
    remove.hWnd = window;
    remove.uID = 1;
    calls.shellNotifyIcon(NIM_DELETE, &remove);
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  if (ownIcon) DestroyIcon(data.hIcon);
  if (ownBalloonIcon) DestroyIcon(data.hBalloonIcon);
  return shown;
}

}  // namespace kestrin
