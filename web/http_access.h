// HttpAccess: one HTTP request, the whole body back as bytes.
//
// Optional parameters: an in parameter is a std::optional (nullopt = not
// supplied); an out or in-out parameter is a pointer (nullptr = not supplied,
// the routine then works on a local value). Only sendCookies and
// autoMergeCookies behave differently when supplied empty.
#pragma once

#include <optional>

#include "text/text.h"
#include "web/http_request.h"

// The ten optional parameters of HttpAccess, in their order. FetchPageText
// (page_fetch.h) takes exactly these too, so they are written once, here.
// DEFAULT(x) is "= x" where they are declared and nothing where they are defined.
#define KESTRIN_HTTP_ACCESS_OPTIONALS(DEFAULT)                                                   \
  std::optional<int> method DEFAULT(std::nullopt),                                               \
      std::optional<Text> bodyText DEFAULT(std::nullopt), Text *sendCookies DEFAULT(nullptr),    \
      Text *receivedCookies DEFAULT(nullptr), Text *extraHeaders DEFAULT(nullptr),               \
      Text *responseHeaders DEFAULT(nullptr),                                                    \
      std::optional<bool> noRedirect DEFAULT(std::nullopt), ByteSet *bodyBytes DEFAULT(nullptr), \
      std::optional<Text> proxy DEFAULT(std::nullopt),                                           \
      std::optional<bool> autoMergeCookies DEFAULT(std::nullopt)
#define KESTRIN_DECLARED_DEFAULT(value) = value
#define KESTRIN_DEFINED_DEFAULT(value)

namespace kestrin {

ByteSet HttpAccess(const Text& url, KESTRIN_HTTP_ACCESS_OPTIONALS(KESTRIN_DECLARED_DEFAULT));

// The same with other time-outs than the 30 s connect and 60 s of silence
// (tests shorten them; the program never does).
ByteSet HttpAccess(const HttpTimeouts& timeouts, const Text& url,
                   KESTRIN_HTTP_ACCESS_OPTIONALS(KESTRIN_DECLARED_DEFAULT));

// The request HttpAccess sends for these parameters, before anything is
// sent: a pure function of them. nullopt when nothing is sent at all (a
// scheme other than http and https, or a control byte in the URL).
// `sendCookies` is nullptr when not supplied.
std::optional<HttpRequest> HttpAccessRequest(const Text& url, int method, const Text& bodyText,
                                             const Text* sendCookies, const Text& extraHeaders,
                                             bool noRedirect, const ByteSet& bodyBytes,
                                             const Text& proxy);

// The part of a header line after its first ":", trimmed; empty without ":".
Text HeaderValue(const Text& line);

}  // namespace kestrin
