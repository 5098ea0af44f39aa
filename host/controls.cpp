#include "host/controls.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/stop_signal.h"

namespace kestrin {
namespace {
std::atomic<ControlSurface*> gSurface{nullptr};

struct PendingCall {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool cancelled = false;
  bool ran = false;
};
}  // namespace

Text ControlName(Control control) {
  switch (control) {
    case Control::按钮1: return "按钮1";
    case Control::编辑框1: return "编辑框1";
    case Control::编辑框2: return "编辑框2";
    case Control::编辑框3: return "编辑框3";
    case Control::透明标签1: return "透明标签1";
    case Control::透明标签2: return "透明标签2";
    case Control::透明标签3: return "透明标签3";
    case Control::透明标签4: return "透明标签4";
    case Control::透明标签5: return "透明标签5";
    case Control::透明标签6: return "透明标签6";
  }
  return Text();
}

void InstallControlSurface(ControlSurface* surface) { gSurface.store(surface); }

ControlSurface* InstalledControlSurface() { return gSurface.load(); }

bool CallOnOwner(ControlSurface* surface, const std::function<void()>& apply) {
  if (surface == nullptr || StopRequested()) return false;
  if (surface->OnOwnerThread()) {
    apply();
    return true;
  }
  auto call = std::make_shared<PendingCall>();
  // Runs on the thread that requests the stop; the owner thread looks at
  // `cancelled` under the same mutex, so a change is either done before the
  // stop or not at all.
  StopCallback onStop([call] {
    std::lock_guard<std::mutex> lock(call->mutex);
    call->cancelled = true;
    call->changed.notify_all();
  });
  // `apply` is only called while this function waits (see below), so the
  // task may hold it by reference.
  const std::function<void()>* work = &apply;
  bool posted = surface->PostToOwner([call, work] {
    std::lock_guard<std::mutex> lock(call->mutex);
    if (!call->cancelled) {
      (*work)();
      call->ran = true;
    }
    call->done = true;
    call->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(call->mutex);
  if (!posted) {
    // Dropped: make sure a late run of the task does nothing.
    call->cancelled = true;
    return false;
  }
  call->changed.wait(lock, [&] { return call->done || call->cancelled; });
  // Leaving early on a stop: the task, if it still runs, sees `cancelled`.
  call->cancelled = call->cancelled || !call->done;
  return call->ran;
}

Text GetControlText(Control control) {
  ControlSurface* surface = InstalledControlSurface();
  Text result;
  CallOnOwner(surface, [&] { result = surface->ReadControl(control); });
  return result;
}

void SetControlText(Control control, const Text& text) {
  ControlSurface* surface = InstalledControlSurface();
  CallOnOwner(surface, [&] { surface->WriteControl(control, text); });
}

}  // namespace kestrin
