// HttpAccess: one HTTP request, the whole body back as bytes.
//
// Optional parameters: an in parameter is a std::optional (nullopt = not
// supplied); an out or in-out parameter is a pointer (nullptr = not supplied,
// the routine then works on a local value). Only sendCookies and
// autoMergeCookies behave differently when supplied empty.
#pragma once

#include <optional>

#include "text/text.h"

namespace kestrin {

ByteSet HttpAccess(const Text& url,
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

// The part of a header line after its first ":", trimmed; empty without ":".
Text HeaderValue(const Text& line);

}  // namespace kestrin
