// A ControlSurface without a window: the texts live in memory and belong to
// the thread that made the store, which runs the posted work in RunTasksUntil.
// kestrin-cli and the tests show the job through it.
#pragma once

#include <array>
#include <functional>
#include <thread>

#include "host/controls.h"
#include "host/task_queue.h"

namespace kestrin {

class ControlStore : public ControlSurface {
 public:
  // Called on the owner thread after a control's text has changed.
  using ChangeHandler = std::function<void(Control control, const Text& text)>;
  // Called on the owner thread for each message the job shows.
  using MessageHandler = std::function<void(const Text& text, const Text& title)>;

  // The controls start with `initial` (the window's are app/'s
  // InitialControlTexts()), or empty.
  explicit ControlStore(const std::array<Text, kControlCount>& initial = {});

  void SetChangeHandler(ChangeHandler handler) { onChange_ = std::move(handler); }
  void SetMessageHandler(MessageHandler handler) { onMessage_ = std::move(handler); }

  // Owner thread: runs posted tasks, in order, until done() is true. done()
  // is looked at before waiting and after each task and each Wake().
  void RunTasksUntil(const std::function<bool()>& done);
  // Any thread: makes RunTasksUntil look at done() again.
  void Wake();
  // Any thread: the store takes no more tasks; queued ones are dropped.
  void Close();

  bool OnOwnerThread() const override;
  bool PostToOwner(std::function<void()> task) override;
  Text ReadControl(Control control) override;
  void WriteControl(Control control, const Text& text) override;
  // Hands the message to the owner thread's handler and returns 0 (OK) once
  // it has been shown; -1 when the run was stopped first.
  int ShowMessageBox(const Text& text, int flags, const Text& title) override;

 private:
  const std::thread::id owner_;
  std::array<Text, kControlCount> texts_;
  ChangeHandler onChange_;
  MessageHandler onMessage_;
  TaskQueue tasks_;
};

}  // namespace kestrin
