/*
 * Decides from the status and the raw Content-Length and Content-Range values whether a body is a
 * complete file, or the complete rest of one after a resumed request. Both parsers return nullopt
 * for any value that is not plain digits within 63 bits. The two checks build on them, so a header
 * that is present but malformed counts as not whole rather than as absent.
 */
#include "web/whole_body.h"

#include <cstdint>
#include <string>

namespace kestrin {

std::optional<std::int64_t> ParseContentLength(std::string_view value) {
  std::size_t first = value.find_first_not_of(" \t");
  std::size_t last = value.find_last_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, last - first + 1);
  std::int64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Checked before multiplying, so length * 10 + digit never passes INT64_MAX; an overlong
    // number gives nullopt instead of wrapping.
    if (length > (INT64_MAX - digit) / 10) return std::nullopt;  // no length a file can have
    length = length * 10 + digit;
  }
  return length;
}

bool IsWholeBody(int httpStatus, const std::optional<std::string_view>& contentLength,
                 std::int64_t received) {
  if (httpStatus != 200 && httpStatus != 203) return false;
  if (received <= 0) return false;
  if (!contentLength) return true;  // unannounced: the body ends with the connection
  std::optional<std::int64_t> length = ParseContentLength(*contentLength);
  return length && *length == received;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  auto trim = [](std::string_view v) {
    std::size_t first = v.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    return v.substr(first, v.find_last_not_of(" \t") - first + 1);
  };
  value = trim(value);
  if (value.size() < 6) return std::nullopt;
  std::string unit(value.substr(0, 5));
  for (char& c : unit) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The unit must be followed by a space or tab, so "bytes=0-1/2" fails here, and an unknown total
  // "*" fails later as non-digits.
  if (unit != "bytes" || (value[5] != ' ' && value[5] != '\t')) return std::nullopt;
  value = value.substr(6);
  const std::size_t dash = value.find('-'), slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  std::optional<std::int64_t> first = ParseContentLength(trim(value.substr(0, dash)));
  std::optional<std::int64_t> last =
      ParseContentLength(trim(value.substr(dash + 1, slash - dash - 1)));
  std::optional<std::int64_t> total = ParseContentLength(trim(value.substr(slash + 1)));
  // "bytes 0-499/1000" gives {0, 499, 1000}; a last of 1000 or more, or a first after the last,
  // fails.
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

bool IsWholeRest(int httpStatus, const std::optional<std::string_view>& contentRange,
                 const std::optional<std::string_view>& contentLength, std::int64_t offset,
                 std::int64_t received) {
  if (httpStatus != 206 || !contentRange || received <= 0) return false;
  std::optional<ContentRange> range = ParseContentRange(*contentRange);
  // With offset 500, "bytes 500-999/1000" and 500 bytes received, every check passes; a range that
  // ends before the last byte is a part, not the rest.
  if (!range || range->first != offset || range->last != range->total - 1) return false;
  if (range->last - range->first + 1 != received) return false;
  if (!contentLength) return true;
  std::optional<std::int64_t> length = ParseContentLength(*contentLength);
  return length && *length == received;
}

}  // namespace kestrin
