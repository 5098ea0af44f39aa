#include <windows.h>

#include <mutex>
#include <string>

#include "host/message.h"
#include "host/stop_signal.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

// The box of the call under way on this thread, so that a stop from another
// thread can press its button.
struct BoxWatch {
  std::mutex mutex;
  HWND box = nullptr;
  bool stopped = false;
  WPARAM dismissCommand = IDOK;
};
thread_local BoxWatch* tWatch = nullptr;

LRESULT CALLBACK WatchBoxCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && tWatch != nullptr) {
    std::lock_guard<std::mutex> lock(tWatch->mutex);
    if (tWatch->box == nullptr) {
      tWatch->box = reinterpret_cast<HWND>(wParam);
      // The stop came while the box was being made.
      if (tWatch->stopped) PostMessageW(tWatch->box, WM_COMMAND, tWatch->dismissCommand, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The button that closes a box of this kind without choosing anything.
WPARAM DismissCommand(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
  }
}

}  // namespace

int ShowNativeMessage(const Text& text, int flags, const Text& title, void* owner) {
  UINT type = static_cast<UINT>(flags);
  if ((type & MB_SYSTEMMODAL) == 0) type |= MB_TASKMODAL;
  std::wstring wideText = TextToWideLossy(text);
  std::wstring wideTitle = TextToWideLossy(title);

  BoxWatch watch;
  watch.dismissCommand = DismissCommand(type);
  BoxWatch* previous = tWatch;
  tWatch = &watch;
  HHOOK hook = SetWindowsHookExW(WH_CBT, WatchBoxCreation, nullptr, GetCurrentThreadId());
  int result = -1;
  {
    StopCallback onStop([&watch] {
      std::lock_guard<std::mutex> lock(watch.mutex);
      watch.stopped = true;
      if (watch.box != nullptr) PostMessageW(watch.box, WM_COMMAND, watch.dismissCommand, 0);
    });
    if (!StopRequested()) {
      int pressed =
          MessageBoxW(static_cast<HWND>(owner), wideText.c_str(), wideTitle.c_str(), type);
      // IDOK 1 ... IDNO 7 become 0 ... 6.
      if (pressed >= IDOK && pressed <= IDNO) result = pressed - IDOK;
      std::lock_guard<std::mutex> lock(watch.mutex);
      if (watch.stopped) result = -1;
    }
  }
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  tWatch = previous;
  return result;
}

}  // namespace kestrin
