// The HTTP engine over WinInet, with the calls HttpAccess names:
// InternetOpenA, InternetConnectA, HttpOpenRequestA, HttpSendRequestA,
// InternetReadFile, HttpQueryInfoA, InternetCloseHandle. The blocking calls
// run on a transfer thread that hands the body over in pieces, so that the
// sink runs on the calling thread and a stop leaves at once. Redirects are
// followed by hand, so that there are at most ten and each goes to http or
// https.
#include <windows.h>

#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "host/stop_signal.h"
#include "text/text_utils.h"
#include "web/header_block.h"
#include "web/http_request.h"
#include "web/url.h"
#include "web/whole_body.h"

namespace kestrin {
namespace {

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
  // Whether a request handle was taken at all: the request was opened.
  bool AnyOpened() const { return anyOpened_.load(); }
  void Stop();
  void Close();
  // Runs `use` with the lock held, so no stop can close the handle meanwhile;
  // false (and `use` not run) when no handle is open.
  bool UseIfOpen(const std::function<void(HINTERNET)>& use);

 private:
  std::mutex mutex_;
  std::atomic<HINTERNET> handle_{nullptr};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> anyOpened_{false};
};

struct Target {
  bool secure = false;
  Text host;
  int port = 0;  // 0: the scheme's default
  Text object;   // path and query
};

struct SendPlan {
  Text verb;
  const char* version = "HTTP/1.1";
  DWORD flags = 0;  // the request flags; the secure bits are set per hop
  Text headers;     // sent with every hop (Cookie lines only to the first host)
  bool sendsBody = false;
  const ByteSet* body = nullptr;
  bool follow = true;  // follow redirects (by hand)
  HttpTimeouts timeouts;
};

enum class SendOutcome {
  kNotOpened,  // the first connection or request handle could not be opened
  kSent,       // the slot holds the final request (its send may have failed)
  kFailed,     // a later hop could not be opened; nothing to read
  kRefused,    // a redirect not followed (too many, or not http/https): the
               // slot holds it for its headers, its body is not wanted
};

// The blocking calls of one transfer are made on a thread of their own, and
// the calling thread waits for them or for its stop. Closing the request
// handle does not cut a blocking call short on every WinInet (wine's waits
// for its receive time-out), so on a stop the caller closes the handle and
// leaves at once; the transfer thread ends by itself, owning everything it
// touches through what the two threads share.
struct ThreadShared {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;           // the transfer thread has finished
  bool stopRequested = false;  // the caller's StopSignal was asked to stop
  bool abandoned = false;      // the caller left; the thread should end soon
  RequestSlot slot;
};

// One request's transfer: what the caller asked and what the thread received.
struct Transfer : ThreadShared {
  HttpRequest request;
  std::deque<ByteSet> chunks;
  bool opened = false;
  int status = 0;
  std::int64_t announced = -1;
  std::optional<Text> contentLength;
  Text rawHeaders;
  bool complete = false;  // the last read said the body had ended
  bool idle = false;      // a call gave up on its time-out
};

Text TargetUrl(const Target& t) {
  Text port = t.port != 0 ? ConcatText(Text(":"), std::to_string(t.port)) : Text();
  return ConcatText(t.secure ? Text("https://") : Text("http://"), t.host, port, t.object);
}

// A query of a string header of the open request; empty when it has none.
Text QueryText(RequestSlot* slot, DWORD what) {
  Text value;
  slot->UseIfOpen([&](HINTERNET h) {
    DWORD size = 0;
    HttpQueryInfoA(h, what, nullptr, &size, nullptr);
    if (size == 0) return;
    Text buffer(size + 1, '\0');
    if (HttpQueryInfoA(h, what, buffer.data(), &size, nullptr)) value = buffer.substr(0, size);
  });
  return value.substr(0, value.find('\0'));
}

Text CombineUrl(const Text& base, const Text& relative) {
  Text buffer(4096, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    // No encoding: the server's Location is taken as it is.
    if (InternetCombineUrlA(base.c_str(), relative.c_str(), buffer.data(), &size, ICU_NO_ENCODE))
      return buffer.substr(0, size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.assign(static_cast<std::size_t>(size) + 1, '\0');
  }
  return Text();
}

int EffectivePort(const Target& t) { return t.port != 0 ? t.port : (t.secure ? 443 : 80); }

// Connect, send and receive time-outs; WinInet's own defaults would let a
// silent server hold a transfer for far too long.
void ApplyTimeouts(HINTERNET handle, const HttpTimeouts& t) {
  DWORD connectMs = static_cast<DWORD>(t.connectMs);
  DWORD idleMs = static_cast<DWORD>(t.idleMs);
  InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
  InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &idleMs, sizeof idleMs);
  InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &idleMs, sizeof idleMs);
  InternetSetOptionA(handle, INTERNET_OPTION_DATA_SEND_TIMEOUT, &idleMs, sizeof idleMs);
  InternetSetOptionA(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &idleMs, sizeof idleMs);
}

bool RequestSlot::Hold(HINTERNET handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  anyOpened_ = true;
  if (HINTERNET old = handle_.exchange(nullptr)) InternetCloseHandle(old);
  if (stopped_) {
    InternetCloseHandle(handle);
    return false;
  }
  handle_ = handle;
  return true;
}

void RequestSlot::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  if (HINTERNET old = handle_.exchange(nullptr)) InternetCloseHandle(old);
}

void RequestSlot::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (HINTERNET old = handle_.exchange(nullptr)) InternetCloseHandle(old);
}

bool RequestSlot::UseIfOpen(const std::function<void(HINTERNET)>& use) {
  std::lock_guard<std::mutex> lock(mutex_);
  HINTERNET h = handle_.load();
  if (h == nullptr) return false;
  use(h);
  return true;
}

// http or https URLs only; false for anything else or what cannot be parsed.
bool CrackHttpUrl(const Text& url, Target* target) {
  UrlScheme scheme = SchemeOf(url);
  if (scheme != UrlScheme::kHttp && scheme != UrlScheme::kHttps) return false;
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;  // 1: give pointers into the URL
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  if (!InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) return false;
  target->secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target->host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target->port = parts.nPort;
  target->object.clear();
  if (parts.lpszUrlPath != nullptr) target->object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr)
    target->object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target->object.empty() || target->object[0] != '/') target->object = "/" + target->object;
  return true;
}

// The numeric status of the open request, 0 when none. WinInet takes a
// response that does not begin with a status line ("GARBAGE", "FOO BAR BAZ")
// for a headerless HTTP/0.9 answer of status 200, its bytes for the body,
// and makes up a header block of a status line alone for it (wine:
// "HTTP/1.0 200 OK"). As libcurl refuses HTTP/0.9, such a response counts as
// none here too: the raw block must begin with a status line and hold header
// lines after it (a real server that sends none is refused with it), and
// WinInet must not flag the response as one that had no headers
// (INTERNET_REQFLAG_NO_HEADERS; wine never sets it).
int StatusCode(RequestSlot* slot) {
  DWORD status = 0;
  slot->UseIfOpen([&status](HINTERNET h) {
    DWORD needed = 0;
    HttpQueryInfoA(h, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &needed, nullptr);
    if (needed == 0) return;
    Text block(needed + 1, '\0');
    DWORD size = needed + 1;
    if (!HttpQueryInfoA(h, HTTP_QUERY_RAW_HEADERS_CRLF, block.data(), &size, nullptr)) return;
    block.resize(std::min<std::size_t>(size, block.size()));
    if (!StartsWithStatusLine(block) || !HasHeaderLines(block)) return;
    DWORD flags = 0;
    size = sizeof flags;
    if (InternetQueryOptionA(h, INTERNET_OPTION_REQUEST_FLAGS, &flags, &size) &&
        (flags & INTERNET_REQFLAG_NO_HEADERS) != 0)
      return;
    size = sizeof status;
    if (!HttpQueryInfoA(h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                        nullptr))
      status = 0;
  });
  return static_cast<int>(status);
}

// Opens the connection and the request, sends, and follows redirects by hand:
// at most kMaxRedirects, each to http or https only. WinInet's own following
// is always off (INTERNET_FLAG_NO_AUTO_REDIRECT), since it knows no limit.
// *connection is the open connection handle of the last hop, or nullptr.
SendOutcome SendFollowing(HINTERNET root, Target target, const SendPlan& plan, RequestSlot* slot,
                          HINTERNET* connection) {
  *connection = nullptr;
  Text verb = plan.verb;
  bool sendsBody = plan.sendsBody;
  Text headers = plan.headers;
  const Target first = target;
  for (int hop = 0;; ++hop) {
    HINTERNET next =
        InternetConnectA(root, target.host.c_str(), static_cast<INTERNET_PORT>(target.port),
                         nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (next == nullptr) return hop == 0 ? SendOutcome::kNotOpened : SendOutcome::kFailed;
    ApplyTimeouts(next, plan.timeouts);
    DWORD flags = plan.flags & ~static_cast<DWORD>(INTERNET_FLAG_SECURE |
                                                   INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS);
    flags |= target.secure ? INTERNET_FLAG_SECURE : INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
    // Always: WinInet would follow a redirect loop for ever; this loop counts.
    flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    HINTERNET request = HttpOpenRequestA(next, verb.c_str(), target.object.c_str(), plan.version,
                                         nullptr, nullptr, flags, 0);
    if (request == nullptr) {
      InternetCloseHandle(next);
      return hop == 0 ? SendOutcome::kNotOpened : SendOutcome::kFailed;
    }
    ApplyTimeouts(request, plan.timeouts);
    bool held = slot->Hold(request);  // closes the previous hop's request
    if (*connection != nullptr) InternetCloseHandle(*connection);
    *connection = next;
    if (!held) return SendOutcome::kSent;  // stopped; the caller sees it

    // A GET sends the empty string as optional data; other verbs the body,
    // a null pointer when it is empty.
    static char kNothing[] = "";
    void* data = kNothing;
    DWORD length = 0;
    if (sendsBody && plan.body != nullptr) {
      data = plan.body->empty() ? nullptr : const_cast<std::uint8_t*>(plan.body->data());
      length = static_cast<DWORD>(plan.body->size());
    } else if (sendsBody) {
      data = nullptr;
    }
    // The result is not examined: a failed send shows as an empty response.
    HttpSendRequestA(slot->Get(), headers.c_str(), static_cast<DWORD>(headers.size()), data,
                     length);

    if (!plan.follow || slot->Stopped()) return SendOutcome::kSent;
    int status = StatusCode(slot);
    Text location = IsFollowedRedirect(status) ? QueryText(slot, HTTP_QUERY_LOCATION) : Text();
    Text leadsTo = location.empty() ? Text() : CombineUrl(TargetUrl(target), location);
    RedirectStep step = NextRedirectStep(plan.follow, status, !location.empty(), leadsTo, hop);
    if (step == RedirectStep::kFinal) return SendOutcome::kSent;  // a 3xx without a target is final
    Target after;
    if (step == RedirectStep::kRefused || !CrackHttpUrl(leadsTo, &after))
      return SendOutcome::kRefused;
    const bool sameServer = CompareText(ToLowerCase(after.host), ToLowerCase(first.host)) == 0 &&
                            EffectivePort(after) == EffectivePort(first);
    RedirectedHop redirected{verb, sendsBody, headers};
    RedirectHop(status, sameServer, &redirected);
    verb = redirected.verb;
    sendsBody = redirected.sendsBody;
    headers = redirected.headers;
    target = after;
  }
}

// Starts `work` on a detached thread that marks `shared` done when it ends;
// false when no thread could be started.
bool StartTransferThread(const std::shared_ptr<ThreadShared>& shared, std::function<void()> work) {
  try {
    std::thread([shared, work = std::move(work)] {
      work();
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->done = true;
      shared->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// For a StopCallback on the caller's thread: marks the stop and wakes the caller.
std::function<void()> WakeOnStop(const std::shared_ptr<ThreadShared>& shared) {
  return [shared] {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->stopRequested = true;
    shared->changed.notify_all();
  };
}

// Leaves the transfer thread: marks it abandoned and closes its request handle.
void Abandon(ThreadShared* shared) {
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->abandoned = true;
    shared->changed.notify_all();
  }
  shared->slot.Stop();
}

constexpr DWORD kChunk = 256 * 1024;
constexpr std::size_t kQueuedChunks = 8;  // at most 2 MiB between the threads

// The downloads' root handle: opened at the first call with that call's
// agent, direct, for the whole process. A function-local static is
// initialised once, even when two threads arrive together.
HINTERNET ProcessRoot(const Text& agent) {
  static const HINTERNET root =
      InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  return root;
}

// A root handle of the request's own, with its agent and proxy.
HINTERNET OwnRoot(const HttpRequest& request) {
  const bool viaProxy = !request.proxyList.empty();
  HINTERNET root =
      InternetOpenA(request.agent.empty() ? nullptr : request.agent.c_str(),
                    viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                    viaProxy ? request.proxyList.c_str() : nullptr, viaProxy ? "" : nullptr, 0);
  if (root != nullptr) ApplyTimeouts(root, request.timeouts);
  return root;
}

// The response's Content-Length as it was sent; nullopt when it had none.
// WinInet's own reading of it is not relied on (web/whole_body.h).
std::optional<Text> RawContentLength(RequestSlot* slot) {
  std::optional<Text> value;
  slot->UseIfOpen([&value](HINTERNET h) {
    char text[64] = {};
    DWORD size = sizeof text - 1;
    if (HttpQueryInfoA(h, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) {
      value = Text(text, size);
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      value = Text("too long to be a length");
    }
  });
  return value;
}

// The buffer of the 5000-byte header query. When no response came, or its
// block and NUL do not fit, the query fails and leaves the spaces. Some
// WinInet versions return an empty block or a cut one instead, so both cases
// are asked first: the status, then the size the block needs.
Text RawHeaders(RequestSlot* slot) {
  Text raw(kHeaderBufferSize, ' ');
  if (StatusCode(slot) != 0) {
    slot->UseIfOpen([&raw](HINTERNET h) {
      DWORD needed = 0;
      HttpQueryInfoA(h, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &needed, nullptr);
      if (needed > static_cast<DWORD>(kHeaderBufferSize)) return;
      DWORD size = kHeaderBufferSize;
      HttpQueryInfoA(h, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, nullptr);
    });
  }
  return raw.substr(0, raw.find('\0'));
}

// Whether a call that began at `start` lasted the idle time-out (a tenth of
// it spared for the clock's coarse steps).
bool WaitedOut(ULONGLONG start, const HttpRequest& request) {
  const ULONGLONG idleMs = static_cast<ULONGLONG>(request.timeouts.idleMs);
  return GetTickCount64() - start >= idleMs - idleMs / 10;
}

// On the transfer thread: everything that blocks.
void TransferOnThread(Transfer* transfer) {
  const HttpRequest& request = transfer->request;
  const bool ownRoot = request.root == RootHandle::kPerRequest;
  HINTERNET root = ownRoot ? OwnRoot(request) : ProcessRoot(request.agent);
  if (root == nullptr) return;
  Target target;
  bool aimed = true;
  if (!request.url.empty()) {
    aimed = CrackHttpUrl(request.url, &target);
  } else {
    target.secure = (request.flags & kFlagSecure) != 0;
    target.host = request.host;
    target.port = request.port;
    target.object = request.objectName;
  }
  SendPlan plan;
  plan.verb = request.verb;
  plan.version = request.http10 ? "HTTP/1.0" : "HTTP/1.1";
  plan.flags = request.flags;
  plan.headers = request.headers;
  plan.sendsBody = request.sendsBody;
  plan.body = &request.body;
  plan.follow = (request.flags & kFlagNoAutoRedirect) == 0;
  plan.timeouts = request.timeouts;

  RequestSlot& slot = transfer->slot;
  HINTERNET connection = nullptr;
  SendOutcome sent =
      aimed ? SendFollowing(root, target, plan, &slot, &connection) : SendOutcome::kNotOpened;
  bool complete = false;
  bool idle = false;
  if (sent != SendOutcome::kNotOpened) {
    // A later hop that could not be opened has no status of its own; the
    // header query still reads what the slot holds.
    const bool answered = sent == SendOutcome::kSent || sent == SendOutcome::kRefused;
    const int status = answered ? StatusCode(&slot) : 0;
    const std::optional<Text> contentLength = status != 0 ? RawContentLength(&slot) : std::nullopt;
    const std::int64_t announced =
        contentLength ? ParseContentLength(*contentLength).value_or(-1) : -1;
    Text raw = RawHeaders(&slot);
    {
      std::lock_guard<std::mutex> lock(transfer->mutex);
      transfer->opened = true;
      transfer->status = status;
      transfer->announced = announced;
      transfer->contentLength = contentLength;
      transfer->rawHeaders = std::move(raw);
    }
    if (sent == SendOutcome::kSent && status != 0) {
      for (;;) {
        // Ask what has arrived, then read that: a synchronous read waits to
        // fill its whole buffer, and a body that stalls would lose the bytes
        // already in it when the time-out ends the read.
        DWORD available = 0;
        ULONGLONG start = GetTickCount64();
        BOOL asked = InternetQueryDataAvailable(slot.Get(), &available, 0, 0);
        if (!asked || available == 0) {
          // Not every WinInet says ERROR_INTERNET_TIMEOUT when the receive
          // time-out ends the wait (wine reports the body's end): a call that
          // waited out the whole time-out was ended by it.
          idle = (!asked && GetLastError() == ERROR_INTERNET_TIMEOUT) || WaitedOut(start, request);
          complete = asked && !idle;
          break;
        }
        ByteSet chunk(std::min<DWORD>(available, kChunk));
        DWORD got = 0;
        start = GetTickCount64();
        BOOL read =
            InternetReadFile(slot.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got);
        if (!read || got == 0) {
          idle = (!read && GetLastError() == ERROR_INTERNET_TIMEOUT) || WaitedOut(start, request);
          complete = read && !idle;
          break;
        }
        chunk.resize(got);
        std::unique_lock<std::mutex> lock(transfer->mutex);
        transfer->changed.wait(lock,
                          [transfer] { return transfer->chunks.size() < kQueuedChunks || transfer->abandoned; });
        if (transfer->abandoned) break;
        transfer->chunks.push_back(std::move(chunk));
        transfer->changed.notify_all();
      }
    }
  }
  slot.Close();  // the request handle, then the connection and the root
  if (connection != nullptr) InternetCloseHandle(connection);
  if (ownRoot) InternetCloseHandle(root);
  std::lock_guard<std::mutex> lock(transfer->mutex);
  transfer->complete = complete;
  transfer->idle = idle;
}

}  // namespace

HttpResponse PerformRequest(const HttpRequest& request, const BodySink& sink) {
  HttpResponse response;
  auto transfer = std::make_shared<Transfer>();
  transfer->request = request;
  if (!StartTransferThread(transfer, [transfer] { TransferOnThread(transfer.get()); })) return response;

  bool leave = false;    // stopped, or the sink refused: the thread is abandoned
  bool started = false;  // the body's first piece has been handed on
  {
    StopCallback onStop(WakeOnStop(transfer));
    std::unique_lock<std::mutex> lock(transfer->mutex);
    for (;;) {
      transfer->changed.wait(lock,
                        [&] { return !transfer->chunks.empty() || transfer->done || transfer->stopRequested; });
      response.status = transfer->status;
      response.announced = transfer->announced;
      response.contentLength = transfer->contentLength;
      if (transfer->stopRequested) {
        response.stopped = true;
        leave = true;
        break;
      }
      if (transfer->chunks.empty()) {  // done, and every chunk delivered
        response.opened = transfer->opened;
        response.rawHeaders = transfer->rawHeaders;
        response.complete = transfer->complete;
        response.idle = transfer->idle;
        break;
      }
      ByteSet chunk = std::move(transfer->chunks.front());
      transfer->chunks.pop_front();
      transfer->changed.notify_all();  // room for the thread's next chunk
      const std::int64_t announced = transfer->announced;
      const int status = transfer->status;
      const Text head = started ? Text() : transfer->rawHeaders;
      lock.unlock();
      bool taken = true;
      if (!started) {
        started = true;
        if (request.onBodyStart) taken = request.onBodyStart(status, head);
      }
      if (taken) taken = sink(chunk.data(), chunk.size(), announced);
      lock.lock();
      if (!taken) {
        response.opened = true;
        response.rawHeaders = transfer->rawHeaders;
        response.refused = true;
        leave = true;
        break;
      }
    }
  }  // the lock is released before the stop callback is removed
  if (leave) Abandon(transfer.get());
  if (response.stopped) {
    // The thread is left to end by itself once its handle is closed.
    response.opened = transfer->slot.AnyOpened();
    response.rawHeaders = HeaderQueryResult(Text(), false);
  }
  return response;
}

}  // namespace kestrin
