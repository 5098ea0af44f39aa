// Reading the audio address the way a browser reads the src attribute.
#pragma once

#include "text/text.h"

namespace kestrin {

// Decodes the character references &amp; &quot; &lt; &gt; (also in capitals),
// &#N; and &#xN;. A reference to a character that code page 936 lacks, to
// NUL or to no character at all stays as written; so does anything else.
Text DecodeHtmlAttribute(const Text& value);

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
