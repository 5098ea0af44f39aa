// "Retry-After": how long a server that refused a request asks to be left
// alone, as delay-seconds ("120") or as an HTTP-date
// ("Sun, 06 Nov 1994 08:49:37 GMT", and the two older forms a server may
// still send: "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// A site saying no - forbidden (403), too many requests (429), unavailable
// (503) - rather than a page or file that is missing or broken.
inline constexpr int kRefusalStatuses[] = {403, 429, 503};
bool IsRefusalStatus(int status);
// The refusals whose Retry-After says how long to wait (429 and 503).
bool MayAskToWait(int status);

// The wait the value asks for, in milliseconds, when the clock reads
// `nowUnixSeconds`: the seconds given, or the time until the date (0 for a
// date already past). Surrounding blanks are ignored; anything else (a
// negative number, a malformed date) gives nullopt. Huge values saturate.
std::optional<std::int64_t> RetryAfterMs(std::string_view value, std::int64_t nowUnixSeconds);

// Seconds since 1970-01-01 00:00:00 UTC of an HTTP-date; nullopt when the
// text is none of its three forms.
std::optional<std::int64_t> HttpDateSeconds(std::string_view date);

// The IMF-fixdate of a time ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::int64_t unixSeconds);

}  // namespace kestrin
