// Folding the cookies a server set into the cookies that were sent.
#pragma once

#include "text/text.h"

namespace kestrin {

// Rewrites both variables: *oldCookies gets the merged text (also returned),
// *newCookies its own text with every space removed.
Text MergeCookies(Text* oldCookies, Text* newCookies);
Text CookieName(const Text& item);
bool CookieNameInList(const TextList& items, const Text& name);

}  // namespace kestrin
