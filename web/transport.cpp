/*
 * Holds the process-wide transport settings and the URL and header helpers both transports share.
 * The time-outs are atomics, read together by CurrentTimeouts. The observer sits behind a mutex
 * that ObserveRequest also holds while calling it, so replacing the observer waits for a call in
 * progress.
 */
#include "web/transport.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace kestrin {
namespace {

constexpr int kDefaultConnectMs = 30000;
constexpr int kDefaultIdleMs = 60000;

std::atomic<int> gConnectMs{kDefaultConnectMs};
std::atomic<int> gIdleMs{kDefaultIdleMs};

std::mutex gObserverMutex;
TransportObserver gObserver;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Text HeaderQueryResult(const Text& block, bool received) {
  // A block of exactly 5000 bytes already gets the spaces, since with its NUL it would need 5001.
  if (!received || block.size() + 1 > static_cast<std::size_t>(kHeaderBufferSize))
    return Text(kHeaderBufferSize, ' ');
  return block.substr(0, block.find('\0'));
}

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Text WithoutCredentials(const Text& block) {
  Text out;
  std::size_t pos = 0;
  // The loop also looks at the text after the last CR LF, so a block ending in CR LF keeps its
  // ending; an empty block gives an empty result.
  while (pos <= block.size()) {
    std::size_t end = block.find("\r\n", pos);
    if (end == Text::npos) end = block.size();
    Text line = block.substr(pos, end - pos);
    pos = end + 2;
    Text name;
    // Names are compared in lower case, so "COOKIE:" goes as well; a line without a colon is named
    // by its whole text.
    for (char c : line.substr(0, line.find(':'))) name += Lower(c);
    if (name == "cookie" || name == "authorization") continue;
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

bool HasControlCharacter(const Text& url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

Text EscapeSpaces(const Text& text) {
  Text out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

UrlScheme SchemeOf(const Text& url) {
  std::size_t i = 0;
  if (url.empty() || !IsAlpha(url[0])) return UrlScheme::kNone;
  while (i < url.size() && (IsAlpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  if (url.compare(i, 3, "://") != 0) return UrlScheme::kNone;
  Text scheme;
  for (std::size_t k = 0; k < i; ++k) scheme += Lower(url[k]);
  if (scheme == "http") return UrlScheme::kHttp;
  if (scheme == "https") return UrlScheme::kHttps;
  return UrlScheme::kOther;
}

TransportTimeouts CurrentTimeouts() { return {gConnectMs.load(), gIdleMs.load()}; }

void SetTimeoutsForTesting(int connectMs, int idleMs) {
  gConnectMs = connectMs > 0 ? connectMs : kDefaultConnectMs;
  gIdleMs = idleMs > 0 ? idleMs : kDefaultIdleMs;
}

void SetTransportObserverForTesting(TransportObserver observer) {
  std::lock_guard<std::mutex> lock(gObserverMutex);
  gObserver = std::move(observer);
}

void ObserveRequest(const TransportRequest& request) {
  std::lock_guard<std::mutex> lock(gObserverMutex);
  if (gObserver) gObserver(request);
}

}  // namespace kestrin
