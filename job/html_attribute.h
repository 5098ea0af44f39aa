// Reading an attribute's value the way a browser reads it: the character
// references decoded. (The address it holds is then read by ResolveUrl,
// web/url.h.)
#pragma once

#include "text/text.h"

namespace kestrin {

// Decodes the character references &amp; &quot; &lt; &gt; (also in capitals),
// &#N; and &#xN;. A reference to a character that code page 936 lacks, to
// NUL or to no character at all stays as written; so does anything else.
Text DecodeHtmlAttribute(const Text& value);

}  // namespace kestrin
