// Host, port and path of a web address, for the HTTP request routine.
// Pure functions; every URL, however malformed, gives a result.
#pragma once

#include <optional>

#include "text/text.h"

namespace kestrin {

// Lower-case host. Omitted `levels` selects the scheme walk; a given one (even
// 0 or negative) selects the level walk.
Text UrlHost(const Text& url, std::optional<bool> domainOnly = std::nullopt,
             std::optional<bool> keepPort = std::nullopt, std::optional<int> levels = std::nullopt);
int UrlPort(const Text& url);
Text UrlPath(const Text& url);  // never empty

}  // namespace kestrin
