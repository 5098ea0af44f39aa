// Notices on Windows: a balloon on a notification-area icon, which Windows
// 10 and later show as a toast. Each notice has an icon of its own (so that
// a click knows its folder) on one hidden window, whose thread hears the
// clicks while the sender goes on; an icon goes when its balloon is clicked
// or closed, and the rest at the end of AwaitNoticeClicks.
#include "desktop/notice_win32.h"

#include <objbase.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/open_folder.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

constexpr wchar_t kWindowClass[] = L"KestrinNoticeWindow";
// The message an icon sends its window (uCallbackMessage).
constexpr UINT kIconMessage = WM_APP + 0x4E;
constexpr UINT kCloseMessage = WM_APP + 0x4F;

// EnumResourceNames' callback (WINAPI: a lambda would have the wrong
// calling convention on 32-bit Windows): keeps the first name and stops.
BOOL CALLBACK TakeFirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  *reinterpret_cast<LPWSTR*>(found) = name;  // a module's names live as long as it
  return FALSE;
}

// The program's own icon (its first icon resource; *owned: to be
// destroyed), else the system's shared one.
HICON ProgramIcon(int size, bool* owned) {
  *owned = false;
  HMODULE module = GetModuleHandleW(nullptr);
  LPWSTR first = nullptr;
  EnumResourceNamesW(module, RT_GROUP_ICON, TakeFirstName, reinterpret_cast<LONG_PTR>(&first));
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

// The process's notices: the hidden window, its thread, the icons shown.
class NoticeArea {
 public:
  void Use(const NoticeCalls& calls) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_ = calls;
  }

  bool Send(const Notice& notice) {
    NOTIFYICONDATAW data = {};
    NoticeCalls calls;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!StartLocked(lock)) return false;
      data.hWnd = window_;
      data.uID = nextId_++;
      calls = calls_;
      // Known before it is shown: a click that comes at once finds it.
      open_[data.uID] = notice.folder;
    }
    data.cbSize = sizeof data;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    data.uCallbackMessage = kIconMessage;
    bool ownIcon = false, ownBalloonIcon = false;
    data.hIcon = ProgramIcon(GetSystemMetrics(SM_CXSMICON), &ownIcon);
    data.hBalloonIcon = ProgramIcon(GetSystemMetrics(SM_CXICON), &ownBalloonIcon);
    CopyCut(TextToWideLossy(notice.title), data.szTip, ARRAYSIZE(data.szTip));
    CopyCut(TextToWideLossy(notice.title), data.szInfoTitle, ARRAYSIZE(data.szInfoTitle));
    CopyCut(TextToWideLossy(notice.body), data.szInfo, ARRAYSIZE(data.szInfo));
    // The program's icon in the balloon; held back while the user is new to
    // the machine, as the system decides.
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON | NIIF_RESPECT_QUIET_TIME;
    // The shell's calls are made outside the lock: the shell may send to the
    // window, whose thread may be waiting for the lock.
    const bool shown = calls.shellNotifyIcon(NIM_ADD, &data) != FALSE;
    if (shown) {
      data.uVersion = NOTIFYICON_VERSION_4;
      calls.shellNotifyIcon(NIM_SETVERSION, &data);
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      open_.erase(data.uID);
    }
    changed_.notify_all();
    if (ownIcon) DestroyIcon(data.hIcon);
    if (ownBalloonIcon) DestroyIcon(data.hBalloonIcon);
    return shown;
  }

  void Await(int maxMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (window_ == nullptr) return;
    changed_.wait_for(lock, std::chrono::milliseconds(maxMilliseconds > 0 ? maxMilliseconds : 0),
                      [this] { return open_.empty(); });
    std::map<UINT, Text> left;
    left.swap(open_);
    const HWND window = window_;
    const NoticeCalls calls = calls_;
    lock.unlock();
    for (const auto& icon : left) Remove(calls, window, icon.first);
    // The window and its thread end; a later notice starts them again.
    PostMessageW(window, kCloseMessage, 0, 0);
    thread_.join();
    lock.lock();
    window_ = nullptr;
  }

 private:
  bool StartLocked(std::unique_lock<std::mutex>& lock) {
    if (window_ != nullptr) return true;
    if (thread_.joinable()) return false;  // a window that could not be made
    bool ready = false;
    thread_ = std::thread([this, &ready] { Run(&ready); });
    changed_.wait(lock, [&] { return ready; });
    if (window_ == nullptr) {
      lock.unlock();
      thread_.join();
      lock.lock();
      return false;
    }
    return true;
  }

  void Run(bool* ready) {
    // Opening a folder goes through the shell, which wants COM here.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW kind = {};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = &WindowProc;
    kind.hInstance = instance;
    kind.lpszClassName = kWindowClass;
    RegisterClassExW(&kind);  // fails harmlessly once registered
    // A message-only window: never shown, listed or given a task-bar button.
    HWND window = CreateWindowExW(0, kWindowClass, L"Kestrin", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window_ = window;
      *ready = true;
    }
    changed_.notify_all();
    MSG message;
    while (window != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (SUCCEEDED(com)) CoUninitialize();
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* area = reinterpret_cast<NoticeArea*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kIconMessage && area != nullptr) {
      // NOTIFYICON_VERSION_4: the event in the low word, the icon in the
      // high one; before it, the event is lParam and the icon wParam.
      const UINT event = LOWORD(lParam);
      const UINT id = HIWORD(lParam) != 0 ? HIWORD(lParam) : static_cast<UINT>(wParam);
      if (event == NIN_BALLOONUSERCLICK || event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONHIDE) {
        area->Ended(id, event == NIN_BALLOONUSERCLICK);
      }
      return 0;
    }
    if (message == kCloseMessage) {
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // The balloon of icon `id` was clicked or closed: its icon goes.
  void Ended(UINT id, bool clicked) {
    Text folder;
    NoticeCalls calls;
    HWND window;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = open_.find(id);
      if (it == open_.end()) return;
      folder = it->second;
      calls = calls_;
      window = window_;
      open_.erase(it);
    }
    Remove(calls, window, id);
    changed_.notify_all();
    if (clicked && !folder.empty() && calls.openFolder != nullptr) calls.openFolder(folder);
  }

  static void Remove(const NoticeCalls& calls, HWND window, UINT id) {
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    calls.shellNotifyIcon(NIM_DELETE, &data);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  NoticeCalls calls_ = SystemNoticeCalls();
  std::thread thread_;
  HWND window_ = nullptr;
  UINT nextId_ = 1;
  std::map<UINT, Text> open_;  // icon → the folder its click opens
};

NoticeArea& Area() {
  static NoticeArea* const area = new NoticeArea;  // never destroyed: its thread may outlive main
  return *area;
}

}  // namespace

NoticeCalls SystemNoticeCalls() {
  NoticeCalls calls;
  calls.shellNotifyIcon = &Shell_NotifyIconW;
  calls.openFolder = &OpenFolder;
  return calls;
}

void UseNoticeCalls(const NoticeCalls& calls) { Area().Use(calls); }

bool SendNotice(const Notice& notice) { return Area().Send(notice); }

void AwaitNoticeClicks(int maxMilliseconds) { Area().Await(maxMilliseconds); }

}  // namespace kestrin
