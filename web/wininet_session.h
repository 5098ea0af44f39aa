// What the WinInet transport and the WinInet downloads share: the time-outs
// set on each handle, a request handle that a stop may close from another
// thread, the send that follows redirects by hand, and the helper thread the
// blocking calls run on. Included only by *_wininet.cpp.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "text/text.h"

namespace kestrin::wininet {

// Connect, send and receive time-outs (CurrentTimeouts()); WinInet's own
// defaults would let a silent server hold a transfer for far too long.
void ApplyTimeouts(HINTERNET handle);

// The request handle of the hop under way, closed exactly once: by Close(),
// or by Stop() from the thread that asks for the stop, which is how a
// blocking WinInet call on the worker thread is cut short.
class RequestSlot {
 public:
  RequestSlot() = default;
  ~RequestSlot() { Close(); }
  RequestSlot(const RequestSlot&) = delete;
  RequestSlot& operator=(const RequestSlot&) = delete;

  // Takes a new request handle (closing the previous one); false, with the
  // new one closed at once, when a stop has come.
  bool Hold(HINTERNET handle);
  // For the blocking calls, made without the lock so that Stop() can close
  // the handle under them.
  HINTERNET Get() const { return handle_.load(); }
  bool Stopped() const { return stopped_.load(); }
  bool EverHeld() const { return ever_held_.load(); }
  void Stop();
  void Close();
  // Runs `use` with the lock held, so no stop can close the handle meanwhile;
  // false (and `use` not run) when no handle is open.
  bool UseIfOpen(const std::function<void(HINTERNET)>& use);

 private:
  std::mutex mutex_;
  std::atomic<HINTERNET> handle_{nullptr};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> ever_held_{false};
};

struct Target {
  bool secure = false;
  Text host;
  int port = 0;     // 0: the scheme's default
  Text object;      // path and query
};

// http or https URLs only; false for anything else or what cannot be parsed.
bool CrackHttpUrl(const Text& url, Target* target);

struct SendPlan {
  Text verb;
  const char* version = "HTTP/1.1";
  DWORD flags = 0;        // the request flags; the secure bits are set per hop
  Text headers;           // sent with every hop (Cookie lines only to the first host)
  bool sendsBody = false;
  const ByteSet* body = nullptr;
  bool follow = true;     // follow redirects (by hand)
};

enum class SendOutcome {
  kNotOpened,  // the first connection or request handle could not be opened
  kSent,       // the slot holds the final request (its send may have failed)
  kFailed,     // a later hop could not be opened; nothing to read
  kRefused,    // a redirect not followed (too many, or not http/https): the
               // slot holds it for its headers, its body is not wanted
};

// Opens the connection and the request, sends, and follows redirects by hand:
// at most kMaxRedirects, each to http or https only. WinInet's own following
// is always off (INTERNET_FLAG_NO_AUTO_REDIRECT), since it knows no limit.
// *connection is the open connection handle of the last hop, or nullptr.
SendOutcome SendFollowing(HINTERNET root, Target target, const SendPlan& plan, RequestSlot* slot,
                          HINTERNET* connection);

// The numeric status of the open request, 0 when none.
int StatusCode(RequestSlot* slot);

// The blocking calls of one transfer run on a helper thread, and the calling
// thread waits for them or for a stop of its run. Closing the request handle
// does not cut a blocking call short on every WinInet (wine's waits for its
// receive time-out), so on a stop the caller closes the handle and leaves at
// once; the helper ends by itself, owning everything it touches through the
// shared state.
struct Helper {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;           // the helper has finished
  bool stopRequested = false;  // the caller's run was asked to stop
  bool abandoned = false;      // the caller left; the helper should end soon
  RequestSlot slot;
};

// Starts `work` on a detached thread that marks `helper` done when it ends;
// false when no thread could be started.
bool StartHelper(const std::shared_ptr<Helper>& helper, std::function<void()> work);

// For a StopCallback on the caller's thread: marks the stop and wakes the caller.
std::function<void()> WakeOnStop(const std::shared_ptr<Helper>& helper);

// Leaves the helper: marks it abandoned and closes its request handle.
void Abandon(Helper* helper);

}  // namespace kestrin::wininet
