// When a finished download holds the whole file: one rule for both back ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrin {

// A Content-Length value: decimal digits only (spaces and tabs around them
// allowed), at most what 63 bits hold; nullopt for anything else, which then
// promises no length at all.
std::optional<std::int64_t> ParseContentLength(std::string_view value);

// The transfer ended cleanly (the back end's own judgement); is its body the
// whole file? Only for status 200, or 203 (the same through a transforming
// proxy): no Range is ever sent, so a 206 is a part by its own account and
// any other status no file. The body must not be empty, and when the
// response had a Content-Length header (`contentLength`, raw), it must be a
// valid length and exactly `received` bytes.
bool IsWholeBody(int httpStatus, const std::optional<std::string_view>& contentLength,
                 std::int64_t received);

// "bytes FIRST-LAST/TOTAL" of a Content-Range header (the unit in any
// letter case, spaces around the parts allowed); nullopt for anything else,
// an unknown total ("*") included, or a range that is not inside the total.
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

// The transfer ended cleanly after a request for the bytes from `offset` on
// (a resumed download): is its body exactly the rest of the file? Only for a
// 206 whose Content-Range starts at `offset` and runs to the file's last
// byte, with `received` bytes, as many as the range and any Content-Length say.
bool IsWholeRest(int httpStatus, const std::optional<std::string_view>& contentRange,
                 const std::optional<std::string_view>& contentLength, std::int64_t offset,
                 std::int64_t received);

}  // namespace kestrin
