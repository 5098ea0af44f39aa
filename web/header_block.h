// Header blocks: lines separated by CR LF, as HttpAccess builds them and as
// the response header query gives them.
#pragma once

#include <vector>

#include "text/text.h"

namespace kestrin {

// Every line between the CR LFs, empty ones included ("a\r\n" gives "a", "").
std::vector<Text> SplitHeaderBlock(const Text& block);

// The line's name (before its first ':') in lower case.
Text LowerHeaderName(const Text& line);

// The value of the first line named `lowerName` (any letter case in the
// block), spaces and tabs around it trimmed; empty when there is none.
Text HeaderValue(const Text& block, const Text& lowerName);

// The block without its Cookie and Authorization lines, for a redirect to
// another host or port: they are meant for the first one only.
Text WithoutCredentials(const Text& block);

// The buffer of the 5000-byte header query: the block when it and its NUL
// fit, cut at a NUL; else, or when nothing was received, the 5000 spaces the
// buffer started as.
Text HeaderQueryResult(const Text& block, bool received);

}  // namespace kestrin
