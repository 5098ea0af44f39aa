#include "host/control_store.h"

namespace kestrin {

ControlStore::ControlStore() : owner_(std::this_thread::get_id()) {
  for (int i = 0; i < kControlCount; ++i) texts_[i] = InitialControlText(static_cast<Control>(i));
}

bool ControlStore::OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

bool ControlStore::PostToOwner(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  wake_.notify_all();
  return true;
}

void ControlStore::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  wake_.notify_all();
}

void ControlStore::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  tasks_.clear();
  wake_.notify_all();
}

void ControlStore::RunTasksUntil(const std::function<bool()>& done) {
  for (;;) {
    if (done()) return;
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return woken_ || !tasks_.empty(); });
      woken_ = false;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) task();
  }
}

Text ControlStore::ReadControl(Control control) { return texts_[static_cast<int>(control)]; }

void ControlStore::WriteControl(Control control, const Text& text) {
  Text& slot = texts_[static_cast<int>(control)];
  if (slot == text) return;  // one report per change
  slot = text;
  if (onChange_) onChange_(control, text);
}

int ControlStore::ShowMessageBox(const Text& text, int, const Text& title) {
  bool shown = CallOnOwner(this, [&] {
    if (onMessage_) onMessage_(text, title);
  });
  return shown ? 0 : -1;
}

}  // namespace kestrin
