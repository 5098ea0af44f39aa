/*
 * Decides whether a redirect answer ends the chain, is refused or is followed, and shapes the next
 * hop: a verb other than GET or HEAD becomes a bodiless GET, and credentials stay with the first
 * server.
 */
#include "web/header_block.h"
#include "web/http_request.h"
#include "web/url.h"

namespace kestrin {

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectStep NextRedirectStep(bool follow, int status, bool hasLocation, const Text& target,
                              int redirects) {
  if (!follow || !IsFollowedRedirect(status) || !hasLocation) return RedirectStep::kFinal;
  const UrlScheme scheme = SchemeOf(target);
  if (redirects >= kMaxRedirects || (scheme != UrlScheme::kHttp && scheme != UrlScheme::kHttps))
    return RedirectStep::kRefused;
  return RedirectStep::kFollow;
}

void RedirectHop(int status, bool sameServer, RedirectedHop* hop) {
  // As browsers do.
  if (status != 307 && status != 308 && hop->verb != "GET" && hop->verb != "HEAD") {
    hop->verb = "GET";
    hop->sendsBody = false;
  }
  if (!sameServer) hop->headers = WithoutCredentials(hop->headers);
}

}  // namespace kestrin
