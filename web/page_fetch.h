// Page text: a request through HttpAccess, the UTF-8 body turned into code
// page 936 (Utf8ToGbk, host/text_encoding.h).
#pragma once

#include <optional>

#include "host/text_encoding.h"
#include "text/text.h"
#include "web/http_access.h"

namespace kestrin {

// Same parameters as HttpAccess; every optional one is handed on as supplied,
// so one the caller left out reaches HttpAccess supplied with its empty value.
Text FetchPageText(const Text& url, KESTRIN_HTTP_ACCESS_OPTIONALS(KESTRIN_DECLARED_DEFAULT));

// A plain GET of the page, as FetchPageText(url), with the status of the
// final response: 0 when none came.
struct FetchedPage {
  Text text;
  int status = 0;
};
FetchedPage FetchPage(const Text& url);

}  // namespace kestrin
