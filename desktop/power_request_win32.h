// The Windows hold of desktop/keep_awake.h, written against a table of the
// system's power calls: the program passes kernel32's, a test passes its own
// to record what the hold asks of the system.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kestrin {

struct PowerCalls {
  // Null, or a fallback that makes no request (host/looked_up_calls_win32.h),
  // where the system has no power requests (before Windows 7).
  HANDLE(WINAPI* powerCreateRequest)(PREASON_CONTEXT context) = nullptr;
  BOOL(WINAPI* powerSetRequest)(HANDLE request, POWER_REQUEST_TYPE type) = nullptr;
  BOOL(WINAPI* powerClearRequest)(HANDLE request, POWER_REQUEST_TYPE type) = nullptr;
  BOOL(WINAPI* closeHandle)(HANDLE handle) = nullptr;
  EXECUTION_STATE(WINAPI* setThreadExecutionState)(EXECUTION_STATE state) = nullptr;
};

// kernel32's calls; the power-request ones from SystemLookedUpCalls(), so
// that the program still starts where they are missing.
PowerCalls SystemPowerCalls();

// One hold, from construction to destruction: a power request for the system
// with `reason` (what `powercfg /requests` lists), or, where there is none or
// it cannot be made, ES_CONTINUOUS | ES_SYSTEM_REQUIRED on a thread of its
// own. That state belongs to the thread that set it, so the hold keeps one
// thread for it: whichever threads start and end the hold, the state is set
// and cleared on the same one, and lasts exactly as long as the hold.
class PowerHold {
 public:
  PowerHold(const PowerCalls& calls, std::wstring reason);
  ~PowerHold();
  PowerHold(const PowerHold&) = delete;
  PowerHold& operator=(const PowerHold&) = delete;

  bool Held() const { return request_ != nullptr || stateHeld_; }

 private:
  void KeepState();  // the state thread

  const PowerCalls calls_;
  std::wstring reason_;      // the request's context points into it
  HANDLE request_ = nullptr;  // the power request, when one is held
  std::thread stateThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stateStarted_ = false;
  bool stateHeld_ = false;
  bool released_ = false;
};

}  // namespace kestrin
