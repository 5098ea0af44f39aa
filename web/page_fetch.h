// Page text: a request through HttpAccess, the UTF-8 body turned into code
// page 936.
#pragma once

#include <optional>

#include "text/text.h"

namespace kestrin {

// Same parameters as HttpAccess; every optional one is handed on as supplied,
// so one the caller left out reaches HttpAccess supplied with its empty value.
Text FetchPageText(const Text& url,
                   std::optional<int> method = std::nullopt,
                   std::optional<Text> bodyText = std::nullopt,
                   Text* sendCookies = nullptr,
                   Text* receivedCookies = nullptr,
                   Text* extraHeaders = nullptr,
                   Text* responseHeaders = nullptr,
                   std::optional<bool> noRedirect = std::nullopt,
                   ByteSet* bodyBytes = nullptr,
                   std::optional<Text> proxy = std::nullopt,
                   std::optional<bool> autoMergeCookies = std::nullopt);

// UTF-8 to code page 936. Cut at the first NUL; an invalid sequence or a
// character 936 lacks becomes "?"; empty input gives the empty text.
Text Utf8ToGbk(const ByteSet& utf8);

}  // namespace kestrin
