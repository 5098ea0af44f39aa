// Keeps the system from going to sleep for idleness while a download run is
// under way; the display may still turn off. A run holds it from its start
// to its end (finished, stopped, failed), so that an unattended book of
// hundreds of episodes is not cut off by the idle timer.
//
//   Windows: a power request for the system (PowerCreateRequest +
//     PowerSetRequest(PowerRequestSystemRequired), shown by
//     `powercfg /requests` with the reason below), or, where the system lacks
//     power requests, SetThreadExecutionState(ES_CONTINUOUS |
//     ES_SYSTEM_REQUIRED) on a thread of its own that lives as long as the hold.
//   Linux: logind's Inhibit("sleep", who, reason, "block") on the system bus;
//     the hold is the descriptor it returns, released by closing it. Without
//     a system bus (or logind) nothing is held and nothing waits.
//
// The window's toolkit has a hold of its own on Linux (the session's); this
// one is for programs without a window and for the Win32 window.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace kestrin {

// What the system lists as the reason of the hold: "正在下载有声书".
extern const char kKeepAwakeReason[];

class KeepAwake {
 public:
  // `who`: the program, as the system lists the holder ("kestrin-cli").
  explicit KeepAwake(std::string who);
  ~KeepAwake();  // releases a hold still there
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Any thread. Starts holding the system awake; nothing when already held.
  // false when the system offers no way (the run goes on regardless).
  bool Hold();
  // Any thread. Ends the hold; nothing when none is held.
  void Release();
  bool Held() const;

  // The platform's hold, made and ended in keep_awake_<platform>.cpp.
  class Platform;
  struct EndHold {
    void operator()(Platform* hold) const;
  };
  static Platform* StartHold(const std::string& who);  // null: nothing could be held

 private:
  const std::string who_;
  mutable std::mutex mutex_;
  std::unique_ptr<Platform, EndHold> held_;  // null while nothing is held
};

}  // namespace kestrin
