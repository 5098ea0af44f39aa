/*
 * Holds Windows awake for a KeepAwake, first through a system-required power request and otherwise
 * through a thread that keeps SetThreadExecutionState set until the hold is destroyed. The calls
 * come through PowerCalls, gathered from the looked-up system calls for each hold. StartHold keeps
 * a new hold only when Held reports that it took effect, and deletes it otherwise.
 */
#include <windows.h>

#include "desktop/keep_awake.h"
#include "host/looked_up_calls_win32.h"
#include "desktop/power_request_win32.h"
#include "host/text_encoding.h"

namespace kestrin {

PowerCalls SystemPowerCalls() {
  const LookedUpCalls& looked = SystemLookedUpCalls();
  PowerCalls calls;
  calls.powerCreateRequest = looked.powerCreateRequest;
  calls.powerSetRequest = looked.powerSetRequest;
  calls.powerClearRequest = looked.powerClearRequest;
  calls.closeHandle = &CloseHandle;
  calls.setThreadExecutionState = &SetThreadExecutionState;
  return calls;
}

PowerHold::PowerHold(const PowerCalls& calls, std::wstring reason)
    : calls_(calls), reason_(std::move(reason)) {
  if (calls_.powerCreateRequest) {
    REASON_CONTEXT context = {};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = reason_.data();
    HANDLE request = calls_.powerCreateRequest(&context);
    if (request != nullptr && request != INVALID_HANDLE_VALUE) {
      // Only a request that could be set is kept; otherwise its handle is closed and the
      // execution-state path is tried.
      if (calls_.powerSetRequest(request, PowerRequestSystemRequired)) {
        request_ = request;
        return;
      }
      calls_.closeHandle(request);
    }
  }
  if (!calls_.setThreadExecutionState) return;
  // Waits until the thread has tried to set the state, so the outcome is known when the
  // constructor returns.
  stateThread_ = std::thread([this] { KeepState(); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stateStarted_; });
}

void PowerHold::KeepState() {
  // 0: the state could not be set; the thread has nothing to keep.
  const bool set = calls_.setThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
  std::unique_lock<std::mutex> lock(mutex_);
  stateStarted_ = true;
  stateHeld_ = set;
  changed_.notify_all();
  if (!set) return;
  // The execution state belongs to the thread that set it, so this thread stays alive until the
  // destructor sets released_.
  changed_.wait(lock, [this] { return released_; });
  lock.unlock();
  calls_.setThreadExecutionState(ES_CONTINUOUS);  // back to the system's idle rules
}

PowerHold::~PowerHold() {
  if (request_ != nullptr) {
    calls_.powerClearRequest(request_, PowerRequestSystemRequired);
    calls_.closeHandle(request_);
  }
  // Wakes the state thread and joins it, so it resets the state before the hold's members go.
  if (stateThread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    stateThread_.join();
  }
}

class KeepAwake::Platform : public PowerHold {
 public:
  using PowerHold::PowerHold;
};

KeepAwake::Platform* KeepAwake::StartHold(const std::string&) {
  auto* hold = new Platform(SystemPowerCalls(), TextToWideLossy(kKeepAwakeReason));
  if (hold->Held()) return hold;
  delete hold;
  return nullptr;
}

void KeepAwake::EndHold::operator()(Platform* hold) const { delete hold; }

}  // namespace kestrin
