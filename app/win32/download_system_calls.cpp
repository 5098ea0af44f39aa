#include "app/win32/download_system_calls.h"

#include <windows.h>

#include <shobjidl.h>

namespace kestrin {
namespace {

// The task bar's interface, made on the window thread at its first use; null
// where there is none (an old system, a shell without a task bar).
ITaskbarList3* TaskbarList() {
  static ITaskbarList3* list = [] {
    ITaskbarList3* made = nullptr;
    // Once on this thread; S_FALSE when COM was already set up here.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return made;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&made)))) {
      return static_cast<ITaskbarList3*>(nullptr);
    }
    if (FAILED(made->HrInit())) {
      made->Release();
      return static_cast<ITaskbarList3*>(nullptr);
    }
    return made;
  }();
  return list;
}

HRESULT SetProgressState(HWND window, TBPFLAG state) {
  ITaskbarList3* list = TaskbarList();
  return list != nullptr ? list->SetProgressState(window, state) : E_NOINTERFACE;
}

HRESULT SetProgressValue(HWND window, ULONGLONG done, ULONGLONG total) {
  ITaskbarList3* list = TaskbarList();
  return list != nullptr ? list->SetProgressValue(window, done, total) : E_NOINTERFACE;
}

}  // namespace

DownloadSystemCalls SystemDownloadCalls() {
  DownloadSystemCalls calls;
  calls.power = SystemPowerCalls();
  calls.flashWindowEx = &FlashWindowEx;
  calls.setProgressState = &SetProgressState;
  calls.setProgressValue = &SetProgressValue;
  return calls;
}

}  // namespace kestrin
