#include "web/http_access.h"

#include <utility>

#include "text/text_utils.h"
#include "web/cookies.h"
#include "web/transport.h"
#include "web/url_parts.h"

namespace kestrin {
namespace {

constexpr const char* kVerbs[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};
const Text kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

Text AgentFor(const Text& extraHeaders) {
  if (FindText(extraHeaders, "User-Agent:", std::nullopt, true) == -1) return kDefaultAgent;
  Text agent = TrimBothEnds(TextBetween(ConcatText(extraHeaders, "\r\n"), "User-Agent:", "\r\n"));
  // Spelt in another case, or empty: everything after the block's first colon.
  if (agent.empty()) agent = HeaderValue(extraHeaders);
  return agent;
}

// Rules a to e, in this order, each a plain substring search over the block.
Text CompleteHeaderBlock(Text h, const Text& url, int method, const Text& sendCookies) {
  if (h.empty()) {
    h = "Accept: */*";
  } else if (FindText(h, "Accept:") == -1) {
    h = ConcatText(h, "\r\nAccept: */*");
  }
  if (FindText(h, "Referer:") == -1) h = ConcatText(h, "\r\nReferer: ", url);
  if (FindText(h, "Accept-Language:") == -1) h = ConcatText(h, "\r\nAccept-Language: zh-cn");
  if (method == 1) {
    if (FindText(h, "content-type", std::nullopt, true) != -1)
      h = ReplaceSubtext(h, "content-type", Text("Content-Type"), std::nullopt, std::nullopt, false);
    if (FindText(h, "Content-Type:") == -1)
      h = ConcatText(h, "\r\nContent-Type: application/x-www-form-urlencoded");
  }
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
    Text item = FindText(piece, ";") != -1
                    ? TextBetween(piece, "Set-Cookie:", ";")
                    : ReplaceSubtext(piece, "Set-Cookie:", std::nullopt, std::nullopt, std::nullopt, false);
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

ByteSet HttpAccess(const Text& url, std::optional<int> method, std::optional<Text> bodyText,
                   Text* sendCookies, Text* receivedCookies, Text* extraHeaders,
                   Text* responseHeaders, std::optional<bool> noRedirect, ByteSet* bodyBytes,
                   std::optional<Text> proxy, std::optional<bool> autoMergeCookies) {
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
  int m = method.value_or(0);
  if (m < 0 || m > 7) m = 0;
  const bool https = ToLowerCase(TextLeft(url, 8)) == "https://";

  // Only http and https are ever requested: another scheme is treated as a
  // handle that cannot be opened, before anything is opened.
  UrlScheme scheme = SchemeOf(url);
  if (scheme == UrlScheme::kOther) return ByteSet();
  // Nor is a URL with a control character: a CR LF would cut the request
  // line, and the Referer line would carry header lines of the URL's making.
  if (HasControlCharacter(url)) return ByteSet();

  TransportRequest request;
  request.agent = AgentFor(extra);
  const Text proxyText = proxy.value_or(Text());
  if (!proxyText.empty()) {
    request.viaProxy = true;
    // For an http URL the proxy serves the http scheme only.
    request.proxyList = https ? proxyText : ConcatText("http=", proxyText);
  }
  request.host = UrlHost(url);
  request.port = UrlPort(url);
  request.verb = kVerbs[m];
  request.objectName = UrlPath(url);
  request.flags = kFlagReload | kFlagNeedFile;
  if (cookiesSupplied) request.flags |= kFlagNoCookies;
  if (noRedirect.value_or(false)) request.flags |= kFlagNoAutoRedirect;
  request.flags |= https ? kFlagSecure : kFlagIgnoreRedirectToHttps;
  // Worked out on copies: nothing of the caller's is written unless the
  // request handle opens.
  request.headers = CompleteHeaderBlock(extra, url, m, send);
  if (m != 0) {
    request.sendsBody = true;
    request.body = body.empty() ? ToBytes(bodyText.value_or(Text())) : body;
  }

  ObserveRequest(request);
  TransportResult result = PerformRequest(request);
  if (!result.opened) return ByteSet();

  extra = request.headers;
  if (m != 0) body = std::move(request.body);
  response = std::move(result.rawHeaders);
  received = CollectCookies(response);
  if (autoMerge && cookiesSupplied) {
    Text merged = MergeCookies(&send, &received);
    received = merged;
  }
  return std::move(result.body);
}

}  // namespace kestrin
