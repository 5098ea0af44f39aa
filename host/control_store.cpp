/*
 * Keeps the control texts in memory for the thread that built the store; other threads post work
 * into a TaskQueue that the owner drains in RunTasksUntil. Writes report only real changes, and
 * messages reach the owner's handler through CallOnOwner.
 */
#include "host/control_store.h"

namespace kestrin {

ControlStore::ControlStore(const std::array<Text, kControlCount>& initial)
    : owner_(std::this_thread::get_id()), texts_(initial) {}

bool ControlStore::OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

bool ControlStore::PostToOwner(std::function<void()> task) { return tasks_.Post(std::move(task)); }

void ControlStore::Wake() { tasks_.Interrupt(); }

void ControlStore::Close() { tasks_.Close(); }

void ControlStore::RunTasksUntil(const std::function<bool()>& done) { tasks_.RunUntil(done); }

Text ControlStore::ReadControl(Control control) { return texts_[static_cast<int>(control)]; }

void ControlStore::WriteControl(Control control, const Text& text) {
  Text& slot = texts_[static_cast<int>(control)];
  // Writing the same text twice gives one report, not two.
  if (slot == text) return;  // one report per change
  slot = text;
  if (onChange_) onChange_(control, text);
}

int ControlStore::ShowMessageBox(const Text& text, int, const Text& title) {
  // Returns false without running when a stop came first or the queue refused the task, which
  // yields -1.
  bool shown = CallOnOwner(this, [&] {
    if (onMessage_) onMessage_(text, title);
  });
  return shown ? 0 : -1;
}

}  // namespace kestrin
