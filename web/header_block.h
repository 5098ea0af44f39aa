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

// Whether a response header block begins with an HTTP/1.x status line
// ("HTTP/1.1 200 OK"): a version, a space and three digits, then a space or
// the line's end. A response without one is HTTP/0.9 or garbage, which
// neither engine takes for an answer.
bool StartsWithStatusLine(const Text& block);

// The status of a response header block's first line ("HTTP/1.1 403 ..."
// gives 403); 0 when it has none.
int ResponseStatus(const Text& block);

// Whether the block's status line is followed by at least one header line.
// WinInet answers a response without a status line (HTTP/0.9, or garbage)
// with a block it makes up, a status line alone ("HTTP/1.0 200 OK"), and
// hands every byte over as the body; a real server sends header lines.
bool HasHeaderLines(const Text& block);

// The buffer of the 5000-byte header query: the block when it and its NUL
// fit, cut at a NUL; else, or when nothing was received, the 5000 spaces the
// buffer started as.
Text HeaderQueryResult(const Text& block, bool received);

}  // namespace kestrin
