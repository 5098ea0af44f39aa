/*
 * Sends HTTP requests through WinInet, following redirects itself one hop at a time, and lets
 * another thread stop a request in flight. RequestSlot keeps the current request handle behind a
 * mutex, so that stopping, closing and header queries cannot race with a hop replacing the handle.
 * SendFollowing opens a connection and a request for each hop, hands the request to the slot,
 * sends it, and reads the status and Location through the slot. A Helper is shared between a
 * detached worker thread and its waiter; its done, stopRequested and abandoned flags are all
 * signalled on one condition variable.
 */
#include "web/wininet_session.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "web/transport.h"

namespace kestrin::wininet {
namespace {

Text TargetUrl(const Target& t) {
  Text port = t.port != 0 ? ConcatText(Text(":"), std::to_string(t.port)) : Text();
  return ConcatText(t.secure ? Text("https://") : Text("http://"), t.host, port, t.object);
}

// A query of a string header of the open request; empty when it has none.
Text QueryText(RequestSlot* slot, DWORD what) {
  Text value;
  slot->UseIfOpen([&](HINTERNET h) {
    DWORD size = 0;
    // This first call passes no buffer and only learns the size; its failure is expected.
    HttpQueryInfoA(h, what, nullptr, &size, nullptr);
    if (size == 0) return;
    Text buffer(size + 1, '\0');
    if (HttpQueryInfoA(h, what, buffer.data(), &size, nullptr)) value = buffer.substr(0, size);
  });
  // Cuts at the first NUL in case the reported size counted the terminator.
  return value.substr(0, value.find('\0'));
}

// Tries a 4096-byte buffer first. On ERROR_INSUFFICIENT_BUFFER it retries once with the size
// WinInet reported plus one; any other failure, or a second shortfall, yields an empty string.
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

}  // namespace

// The connect limit covers only connecting; the idle limit covers every send and receive.
void ApplyTimeouts(HINTERNET handle) {
  TransportTimeouts t = CurrentTimeouts();
  DWORD connectMs = static_cast<DWORD>(t.connectMs);
  DWORD idleMs = static_cast<DWORD>(t.idleMs);
  InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
  InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &idleMs, sizeof idleMs);
  InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &idleMs, sizeof idleMs);
  InternetSetOptionA(handle, INTERNET_OPTION_DATA_SEND_TIMEOUT, &idleMs, sizeof idleMs);
  InternetSetOptionA(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &idleMs, sizeof idleMs);
}

// Closes any earlier request before taking the new one. After Stop, the new handle is closed at
// once and false is returned, so a request opened after a stop is never sent.
bool RequestSlot::Hold(HINTERNET handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  ever_held_ = true;
  if (HINTERNET old = handle_.exchange(nullptr)) InternetCloseHandle(old);
  if (stopped_) {
    InternetCloseHandle(handle);
    return false;
  }
  handle_ = handle;
  return true;
}

// The stop is sticky: every later Hold refuses its handle.
void RequestSlot::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  if (HINTERNET old = handle_.exchange(nullptr)) InternetCloseHandle(old);
}

// Unlike Stop, this leaves the slot able to hold another handle.
void RequestSlot::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (HINTERNET old = handle_.exchange(nullptr)) InternetCloseHandle(old);
}

// Runs use with the mutex held, so Stop and Close wait until it returns and the handle stays valid
// meanwhile; use must not call back into the slot, because the mutex is not recursive.
bool RequestSlot::UseIfOpen(const std::function<void(HINTERNET)>& use) {
  std::lock_guard<std::mutex> lock(mutex_);
  HINTERNET h = handle_.load();
  if (h == nullptr) return false;
  use(h);
  return true;
}

bool CrackHttpUrl(const Text& url, Target* target) {
  UrlScheme scheme = SchemeOf(url);
  if (scheme != UrlScheme::kHttp && scheme != UrlScheme::kHttps) return false;
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  // With lengths of 1 and no buffers, the fields below point into url itself, so url must stay
  // alive while they are copied.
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
  if (parts.lpszExtraInfo != nullptr) target->object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A path not starting with '/' gets one prepended, so an empty path becomes "/".
  if (target->object.empty() || target->object[0] != '/') target->object = "/" + target->object;
  return true;
}

// Returns 0 when the slot holds no handle or the status cannot be read.
int StatusCode(RequestSlot* slot) {
  DWORD status = 0;
  slot->UseIfOpen([&status](HINTERNET h) {
    DWORD size = sizeof status;
    if (!HttpQueryInfoA(h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
      status = 0;
  });
  return static_cast<int>(status);
}

// On hop 0 a failure to open is kNotOpened, and on later hops kFailed. The newest connection is
// handed out through *connection, and each earlier one is closed once the new request is held.
// Returns kRefused at the redirect limit or when the combined Location is not an http(s) URL.
SendOutcome SendFollowing(HINTERNET root, Target target, const SendPlan& plan, RequestSlot* slot,
                          HINTERNET* connection) {
  *connection = nullptr;
  Text verb = plan.verb;
  bool sendsBody = plan.sendsBody;
  Text headers = plan.headers;
  const Target first = target;
  for (int hop = 0;; ++hop) {
    HINTERNET next = InternetConnectA(root, target.host.c_str(), static_cast<INTERNET_PORT>(target.port),
                                      nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (next == nullptr) return hop == 0 ? SendOutcome::kNotOpened : SendOutcome::kFailed;
    ApplyTimeouts(next);
    // The secure flag follows each hop's own scheme, not the flags in the plan.
    DWORD flags = plan.flags & ~static_cast<DWORD>(INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS);
    flags |= target.secure ? INTERNET_FLAG_SECURE : INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
    // Always: WinInet would follow a redirect loop for ever; this loop counts.
    flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    HINTERNET request = HttpOpenRequestA(next, verb.c_str(), target.object.c_str(), plan.version,
                                         nullptr, nullptr, flags, 0);
    if (request == nullptr) {
      InternetCloseHandle(next);
      return hop == 0 ? SendOutcome::kNotOpened : SendOutcome::kFailed;
    }
    ApplyTimeouts(request);
    bool held = slot->Hold(request);  // closes the previous hop's request
    if (*connection != nullptr) InternetCloseHandle(*connection);
    *connection = next;
    // Nothing is sent; the caller learns of the stop from the slot.
    if (!held) return SendOutcome::kSent;  // stopped; the caller sees it

    // A GET sends the empty string as optional data; other verbs the body,
    // a null pointer when it is empty.
    static char kNothing[] = "";
    void* data = kNothing;
    DWORD length = 0;
    if (sendsBody && plan.body != nullptr) {
      // An empty body is sent as a null pointer with length 0.
      data = plan.body->empty() ? nullptr : const_cast<std::uint8_t*>(plan.body->data());
      length = static_cast<DWORD>(plan.body->size());
    } else if (sendsBody) {
      data = nullptr;
    }
    // The result is not examined: a failed send shows as an empty response.
    HttpSendRequestA(slot->Get(), headers.c_str(), static_cast<DWORD>(headers.size()), data, length);

    if (!plan.follow || slot->Stopped()) return SendOutcome::kSent;
    int status = StatusCode(slot);
    if (!IsFollowedRedirect(status)) return SendOutcome::kSent;
    Text location = QueryText(slot, HTTP_QUERY_LOCATION);
    if (location.empty()) return SendOutcome::kSent;  // a 3xx without a target is final
    Target after;
    // hop starts at 0, so kMaxRedirects redirects can be followed, and the next one is refused.
    if (hop >= kMaxRedirects || !CrackHttpUrl(CombineUrl(TargetUrl(target), location), &after))
      return SendOutcome::kRefused;
    // As browsers do: 301, 302 and 303 go on as a GET without a body.
    if (status != 307 && status != 308 && verb != "GET" && verb != "HEAD") {
      verb = "GET";
      sendsBody = false;
    }
    // The comparison is against the first target, not the previous hop. Credentials are dropped
    // once the host, compared case-insensitively, or the effective port differs, and they stay
    // dropped for later hops.
    if (CompareText(ToLowerCase(after.host), ToLowerCase(first.host)) != 0 ||
        EffectivePort(after) != EffectivePort(first))
      headers = WithoutCredentials(headers);
    target = after;
  }
}

// Returns false when no thread can be started; work then never runs and done is never set. The
// lambda's copy of the shared pointer keeps the Helper alive even if the waiter has already gone.
bool StartHelper(const std::shared_ptr<Helper>& helper, std::function<void()> work) {
  try {
    std::thread([helper, work = std::move(work)] {
      work();
      std::lock_guard<std::mutex> lock(helper->mutex);
      helper->done = true;
      helper->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// The callback holds its own reference, so it stays valid for as long as whoever stores it.
std::function<void()> WakeOnStop(const std::shared_ptr<Helper>& helper) {
  return [helper] {
    std::lock_guard<std::mutex> lock(helper->mutex);
    helper->stopRequested = true;
    helper->changed.notify_all();
  };
}

// Waiters are woken before the slot is stopped. Stop runs after the helper mutex is released, so
// both locks are never held at once.
void Abandon(Helper* helper) {
  {
    std::lock_guard<std::mutex> lock(helper->mutex);
    helper->abandoned = true;
    helper->changed.notify_all();
  }
  helper->slot.Stop();
}

}  // namespace kestrin::wininet
