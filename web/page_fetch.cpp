#include "web/page_fetch.h"

#include "web/header_block.h"

namespace kestrin {

Text FetchPageText(const Text& url, KESTRIN_HTTP_ACCESS_OPTIONALS(KESTRIN_DEFINED_DEFAULT)) {
  // Every optional parameter reaches HttpAccess as supplied: one left out
  // here arrives with its empty value, not with HttpAccess's own default.
  // So a plain page fetch sends no cookie, stores none and merges nothing.
  Text send, received, extra, response;
  ByteSet body;
  ByteSet page = HttpAccess(url, method.value_or(0), bodyText.value_or(Text()),
                            sendCookies != nullptr ? sendCookies : &send,
                            receivedCookies != nullptr ? receivedCookies : &received,
                            extraHeaders != nullptr ? extraHeaders : &extra,
                            responseHeaders != nullptr ? responseHeaders : &response,
                            noRedirect.value_or(false), bodyBytes != nullptr ? bodyBytes : &body,
                            proxy.value_or(Text()), autoMergeCookies.value_or(false));
  return Utf8ToGbk(page);
}

FetchedPage FetchPage(const Text& url) {
  Text headers;
  FetchedPage page;
  page.text = FetchPageText(url, std::nullopt, std::nullopt, nullptr, nullptr, nullptr, &headers);
  page.status = ResponseStatus(headers);
  return page;
}

}  // namespace kestrin
