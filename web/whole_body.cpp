#include "web/whole_body.h"

#include <cstdint>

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

}  // namespace kestrin
