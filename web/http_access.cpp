#include "web/http_access.h"

#include <utility>

#include "host/large_buffer.h"
#include "text/text_utils.h"
#include "web/cookies.h"
#include "web/url.h"
#include "web/url_parts.h"

namespace kestrin {
namespace {

// A body longer than this is abandoned: a page is never that large, and a
// body without end must not take all memory.
constexpr std::size_t kBodyLimit = std::size_t{64} << 20;

constexpr const char* kVerbs[] = {"GET",     "POST",   "HEAD",  "PUT",
                                  "OPTIONS", "DELETE", "TRACE", "CONNECT"};
const Text kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

Text AgentFor(const Text& extraHeaders) {
  if (FindText(extraHeaders, "User-Agent:", std::nullopt, true) == -1) return kDefaultAgent;
  Text agent = TrimBothEnds(TextBetween(ConcatText(extraHeaders, "\r\n"), "User-Agent:", "\r\n"));
  // Spelt in another case, or empty: everything after the block's first colon.
  if (agent.empty()) agent = HeaderValue(extraHeaders);
  return agent;
}

// The header block HttpAccess sends: the caller's lines, then in this order,
// each decided by a plain, case-sensitive substring search over the block
// as it stands (only Content-Type is looked for in any case).
Text CompleteHeaderBlock(Text h, const Text& url, int method, const Text& sendCookies) {
  // Accept, when the block has none.
  if (h.empty()) {
    h = "Accept: */*";
  } else if (FindText(h, "Accept:") == -1) {
    h = ConcatText(h, "\r\nAccept: */*");
  }
  // Referer: the URL itself.
  if (FindText(h, "Referer:") == -1) h = ConcatText(h, "\r\nReferer: ", url);
  // The language of the pages the program reads.
  if (FindText(h, "Accept-Language:") == -1) h = ConcatText(h, "\r\nAccept-Language: zh-cn");
  // A POST names its form type, spelt "Content-Type" whatever case the caller used.
  if (method == 1) {
    if (FindText(h, "content-type", std::nullopt, true) != -1)
      h = ReplaceSubtext(h, "content-type", Text("Content-Type"), std::nullopt, std::nullopt,
                         false);
    if (FindText(h, "Content-Type:") == -1)
      h = ConcatText(h, "\r\nContent-Type: application/x-www-form-urlencoded");
  }
  // The caller's cookies.
  if (!sendCookies.empty()) {
    // A text that already holds "Cookie:" is a whole line from the caller.
    h = FindText(sendCookies, "Cookie:") == -1 ? ConcatText(h, "\r\nCookie: ", sendCookies)
                                               : ConcatText(h, "\r\n", sendCookies);
  }
  return h;
}

Text CollectCookies(const Text& responseHeaders) {
  Text received;
  for (const Text& piece : SplitText(responseHeaders, Text("\r\n"))) {
    // Exact name and ": " only: "set-cookie: x" and "Set-Cookie:x" are skipped.
    if (TextBefore(piece, ": ") != "Set-Cookie") continue;
    Text item = FindText(piece, ";") != -1 ? TextBetween(piece, "Set-Cookie:", ";")
                                           : ReplaceSubtext(piece, "Set-Cookie:", std::nullopt,
                                                            std::nullopt, std::nullopt, false);
    received = ConcatText(received, TrimBothEnds(item), "; ");
  }
  return TextLeft(received, TextLength(received) - 2);
}

}  // namespace

Text HeaderValue(const Text& line) {
  int colon = FindText(line, ":");
  if (colon == -1) return Text();
  return TrimBothEnds(TextRight(line, TextLength(line) - colon));
}

std::optional<HttpRequest> HttpAccessRequest(const Text& url, int method, const Text& bodyText,
                                             const Text* sendCookies, const Text& extraHeaders,
                                             bool noRedirect, const ByteSet& bodyBytes,
                                             const Text& proxy) {
  const int m = method < 0 || method > 7 ? 0 : method;
  const bool https = ToLowerCase(TextLeft(url, 8)) == "https://";

  // Only http and https are ever requested: another scheme is treated as a
  // handle that cannot be opened, before anything is opened.
  if (SchemeOf(url) == UrlScheme::kOther) return std::nullopt;
  // Nor is a URL with a control character: a CR LF would cut the request
  // line, and the Referer line would carry header lines of the URL's making.
  if (HasControlCharacter(url)) return std::nullopt;

  HttpRequest request;
  request.agent = AgentFor(extraHeaders);
  if (!proxy.empty()) {
    // For an http URL the proxy serves the http scheme only.
    request.proxyList = https ? proxy : ConcatText("http=", proxy);
  }
  request.host = UrlHost(url);
  request.port = UrlPort(url);
  request.verb = kVerbs[m];
  request.objectName = UrlPath(url);
  request.flags = kFlagReload | kFlagNeedFile;
  if (sendCookies != nullptr) request.flags |= kFlagNoCookies;
  if (noRedirect) request.flags |= kFlagNoAutoRedirect;
  request.flags |= https ? kFlagSecure : kFlagIgnoreRedirectToHttps;
  request.headers =
      CompleteHeaderBlock(extraHeaders, url, m, sendCookies != nullptr ? *sendCookies : Text());
  if (m != 0) {
    request.sendsBody = true;
    request.body = bodyBytes.empty() ? ToBytes(bodyText) : bodyBytes;
  }
  request.root = RootHandle::kPerRequest;  // every call stands alone
  return request;
}

ByteSet HttpAccess(const Text& url, KESTRIN_HTTP_ACCESS_OPTIONALS(KESTRIN_DEFINED_DEFAULT)) {
  return HttpAccess(HttpTimeouts(), url, method, bodyText, sendCookies, receivedCookies,
                    extraHeaders, responseHeaders, noRedirect, bodyBytes, proxy, autoMergeCookies);
}

ByteSet HttpAccess(const HttpTimeouts& timeouts, const Text& url,
                   KESTRIN_HTTP_ACCESS_OPTIONALS(KESTRIN_DEFINED_DEFAULT)) {
  // An out or in-out parameter the caller left out is a local value here.
  Text localSend, localReceived, localExtra, localResponse;
  ByteSet localBody;
  const bool cookiesSupplied = sendCookies != nullptr;
  Text& send = cookiesSupplied ? *sendCookies : localSend;
  Text& received = receivedCookies != nullptr ? *receivedCookies : localReceived;
  Text& extra = extraHeaders != nullptr ? *extraHeaders : localExtra;
  Text& response = responseHeaders != nullptr ? *responseHeaders : localResponse;
  ByteSet& body = bodyBytes != nullptr ? *bodyBytes : localBody;

  const bool autoMerge = autoMergeCookies.value_or(true);
  // Worked out on copies: nothing of the caller's is written unless the
  // request handle opens.
  std::optional<HttpRequest> request = HttpAccessRequest(
      url, method.value_or(0), bodyText.value_or(Text()), cookiesSupplied ? &send : nullptr, extra,
      noRedirect.value_or(false), body, proxy.value_or(Text()));
  if (!request) return ByteSet();
  request->timeouts = timeouts;

  ByteSet collected;
  HttpResponse answer = PerformRequest(
      *request, [&collected](const std::uint8_t* data, std::size_t size, std::int64_t announced) {
        if (collected.size() + size > kBodyLimit) return false;  // memory stays bounded
        if (collected.empty() && announced > 0 &&
            static_cast<std::uint64_t>(announced) <= kBodyLimit) {
          // One allocation for a body of announced length; otherwise the
          // vector grows geometrically.
          collected.reserve(static_cast<std::size_t>(announced));
          AdviseLargeBuffer(collected.data(), collected.capacity());
        }
        collected.insert(collected.end(), data, data + size);
        return true;
      });
  if (!answer.opened) return ByteSet();

  extra = request->headers;
  if (request->sendsBody) body = std::move(request->body);
  response = std::move(answer.rawHeaders);
  received = CollectCookies(response);
  if (autoMerge && cookiesSupplied) {
    Text merged = MergeCookies(&send, &received);
    received = merged;
  }
  // Stopped, silent too long, or over the limit: no body at all.
  if (answer.stopped || answer.idle || answer.refused) return ByteSet();
  return collected;
}

}  // namespace kestrin
