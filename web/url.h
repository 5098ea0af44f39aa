// The URL rules every request follows, and reading the audio address as a
// browser reads it. url_parts.h keeps HttpAccess's own host, port and path.
#pragma once

#include "text/text.h"

namespace kestrin {

// Scheme of a URL: the letters before "://" at its very start.
enum class UrlScheme { kNone, kHttp, kHttps, kOther };
UrlScheme SchemeOf(const Text& url);

// A byte below 0x20, or 0x7F: such a URL is never requested (a CR LF in it
// would make request or header lines of its own).
bool HasControlCharacter(const Text& url);

// Spaces as "%20", every other byte as it is: how the object name goes out
// on the request line.
Text EscapeSpaces(const Text& text);

// Resolves `reference` against the absolute address `base` (RFC 3986 section
// 5.2): absolute addresses stay, "//host/..", "/path", "?query", "name" and
// "../name" are completed from the base, dot segments are removed, a fragment
// is dropped. Surrounding ASCII whitespace and tabs and line breaks inside
// are removed first, as browsers do. An empty reference gives empty text.
Text ResolveUrl(const Text& base, const Text& reference);

// The address as a browser puts it on the wire: the text in UTF-8, and each
// byte of a non-ASCII character, controls, space, '"', '<', '>', '`', '{' and
// '}' percent-encoded ("%E7%AC%AC1.m4a" for "第1.m4a"). Anything else,
// '%' included, stays, so an encoded address stays as it is.
Text UrlForRequest(const Text& address);

}  // namespace kestrin
