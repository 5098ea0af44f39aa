/*
 * Guards the platform hold with one mutex: Hold starts it only when none exists, and Release or
 * destruction ends it through EndHold.
 */
#include "desktop/keep_awake.h"

namespace kestrin {

const char kKeepAwakeReason[] = "正在下载有声书";

KeepAwake::KeepAwake(std::string who) : who_(std::move(who)) {}
KeepAwake::~KeepAwake() { Release(); }

bool KeepAwake::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed start stays null, so the next Hold tries again.
  if (!held_) held_.reset(StartHold(who_));
  return held_ != nullptr;
}

void KeepAwake::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.reset();
}

bool KeepAwake::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_ != nullptr;
}

}  // namespace kestrin
